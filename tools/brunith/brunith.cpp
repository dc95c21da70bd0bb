// SPDX-License-Identifier: Apache-2.0
// brunith: prints the tunnel tables: tenants, tunnel ports, next hops and
// ECMP next hop groups.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zemta_api.h"

// Text of one dotted-decimal IPv4 address, with room to spare.
#define IP_TEXT_SIZE 50

// Once registered, -20 means the server no longer answers: what is left to
// print would be missing, not empty, so the run ends here with that status
// instead of passing a cut or empty table off as complete. Every other status
// keeps its usual meaning. lineEnd closes a line that is already begun, so
// that the message stands on a line of its own.
static int32_t checkAnswer(int32_t rc, const char *lineEnd)
{
  if (rc == ZEMTA_E_RPC)
  {
    printf("%sError: the ZEMTA RPC server does not answer (rc = %d); the output is incomplete.\r\n",
           lineEnd, rc);
    exit(rc);
  }
  return rc;
}

// Line ends are mixed on purpose: the MAC lines of a next hop end in "\r\n",
// every other line in "\n".

static void displayTenant(uint32_t tunnelId, const zemtaTunnelTenantConfig_t *config,
                          const zemtaTunnelTenantStatus_t *status)
{
  char ipText[IP_TEXT_SIZE];
  uint32_t ip;

  printf("tunnel ID = %d\n", (int)tunnelId);
  printf("\tProtocol  = %s\n", (config->protocol == ZEMTA_TUNNEL_PROTO_VXLAN) ? "vxlan" : "unknown");
  printf("\tVNID      = %d\n", (int)config->vnid);
  // An address that cannot be formatted leaves its line out altogether.
  memset(ipText, 0, sizeof(ipText));
  ip = htonl(config->mcastIp);
  if (inet_ntop(AF_INET, &ip, ipText, sizeof(ipText)) != NULL)
    printf("\tMcast Grp = %s\n", ipText);
  printf("\tMcast NHID  = %d\n", (int)config->mcastNextHopId);
  puts("\tStatus:");
  printf("\t\tReference count = %d\n", (int)status->refCount);
}

static void displayTunnelPort(uint32_t portId, const zemtaTunnelPortConfig_t *config,
                              const zemtaTunnelPortStatus_t *status)
{
  char ipText[IP_TEXT_SIZE];
  uint32_t ip;
  uint32_t type = 0;
  uint32_t index = 0;
  uint32_t tenantId;

  // Both helpers only take the port ID apart; their status is not examined
  // beyond -20.
  checkAnswer(zemtaPortTypeGet(portId, &type), "");
  checkAnswer(zemtaPortIndexGet(portId, &index), "");
  printf("port ID  = %x (type = %d, index = %d)\n", portId, (int)type, (int)index);
  printf("\tProtocol  = %s\n", (config->protocol == ZEMTA_TUNNEL_PROTO_VXLAN) ? "vxlan" : "unknown");

  if (config->type == ZEMTA_TUNNEL_PORT_ACCESS)
  {
    // Not in record order, deliberately; an access port never shows the
    // protocol parameters.
    puts("\tType      = ACCESS PORT");
    printf("\tPhys port = %d\n", (int)config->cfg.access.physPort);
    printf("\tVLAN ID   = %d\n", config->cfg.access.vlanId);
    printf("\tUntagged  = %s\n", config->cfg.access.untagged ? "True" : "False");
    printf("\tETAG      = %d\n", config->cfg.access.etag);
    printf("\tUse ETAG  = %s\n", config->cfg.access.useEtag ? "True" : "False");
  }
  else if (config->type == ZEMTA_TUNNEL_PORT_ENDPOINT)
  {
    puts("\tType      = ENDPOINT");
    memset(ipText, 0, sizeof(ipText));
    ip = htonl(config->cfg.endpoint.remoteIp);
    if (inet_ntop(AF_INET, &ip, ipText, sizeof(ipText)) != NULL)
      printf("\tRemote IP  = %s\n", ipText);
    else
      puts("\tError converting Remote IP for output.");
    memset(ipText, 0, sizeof(ipText));
    ip = htonl(config->cfg.endpoint.localIp);
    if (inet_ntop(AF_INET, &ip, ipText, sizeof(ipText)) != NULL)
      printf("\tLocal IP   = %s\n", ipText);
    else
      puts("\tError converting Local IP for output.");
    printf("\tTTL        = %d\n", (int)config->cfg.endpoint.ttl);
    printf("\tECMP       = %s\n", config->cfg.endpoint.ecmp ? "True" : "False");
    printf("\tNexthop ID = %d\n", (int)config->cfg.endpoint.nextHopId);
    if (config->protocol == ZEMTA_TUNNEL_PROTO_VXLAN)
    {
      printf("\tTerminator dest UDP port      = %d\n", config->vxlan.termDestUdpPort);
      printf("\tInitiator dest UDP port       = %d\n", config->vxlan.initDestUdpPort);
      printf("\tSource UDP port if no entropy = %d\n", config->vxlan.srcUdpPort);
      printf("\tUse entropy                   = %s\n", config->vxlan.useEntropy ? "True" : "False");
    }
    else
    {
      printf("\tUnknown tunnelProtocol identifier (%d)\n", (int)config->protocol);
    }
  }

  puts("\tStatus:");
  printf("\t\tReference count = %d\n", (int)status->refCount);
  printf("\t\tTenant count = %d", (int)status->tenantCount);
  if (status->tenantCount != 0)
  {
    // The count only decides whether a list is shown; the walk decides its
    // content, so the parentheses appear even if it yields nothing.
    printf(" (tenant IDs:");
    tenantId = 0;
    while (checkAnswer(zemtaTunnelPortTenantNextGet(portId, tenantId, &tenantId), "\n") == 0)
      printf(" %d", (int)tenantId);
    printf(")");
  }
  printf("\n");
}

static void displayNextHop(uint32_t nextHopId, const zemtaTunnelNextHopConfig_t *config,
                           const zemtaTunnelNextHopStatus_t *status)
{
  printf("next hop ID = %d\n", (int)nextHopId);
  printf("\tProtocol  = %s\n", (config->protocol == ZEMTA_TUNNEL_PROTO_VXLAN) ? "vxlan" : "unknown");
  printf("\tMAC SA    = %2.2x%2.2x.%2.2x%2.2x.%2.2x%2.2x\r\n", config->srcMac[0], config->srcMac[1],
         config->srcMac[2], config->srcMac[3], config->srcMac[4], config->srcMac[5]);
  printf("\tMAC DA    = %2.2x%2.2x.%2.2x%2.2x.%2.2x%2.2x\r\n", config->dstMac[0], config->dstMac[1],
         config->dstMac[2], config->dstMac[3], config->dstMac[4], config->dstMac[5]);
  printf("\tPhys port = %d\n", (int)config->physPort);
  printf("\tVLANID    = %d\n", config->vlanId);
  puts("\tStatus:");
  printf("\t\tReference count = %d\n", (int)status->refCount);
}

static void displayTunnelEcmpGroup(uint32_t groupId, const zemtaTunnelEcmpGroupConfig_t *config,
                                   const zemtaTunnelEcmpGroupStatus_t *status)
{
  uint32_t memberId;
  int32_t rc;

  // The blank before the line end is deliberate.
  printf("ECMP Next Hop Group ID  = %d \n", (int)groupId);
  printf("\tProtocol  = %s\n", (config->protocol == ZEMTA_TUNNEL_PROTO_VXLAN) ? "vxlan" : "unknown");
  puts("\tStatus:");
  printf("\t\tReference count = %d\n", (int)status->refCount);
  printf("\t\tMember count = %d", (int)status->memberCount);
  if (status->memberCount == 0)
  {
    printf("\n");
    return;
  }

  // As with tenants, the count does not bound the member walk.
  printf(" (Member Next Hop ID%s: ", (status->memberCount > 1) ? "s" : "");
  memberId = 0;
  rc = checkAnswer(zemtaTunnelEcmpNextHopGroupMemberNextGet(groupId, memberId, &memberId), "\n");
  if (rc == 0)
  {
    printf("%d", (int)memberId);
    for (;;)
    {
      rc = checkAnswer(zemtaTunnelEcmpNextHopGroupMemberNextGet(groupId, memberId, &memberId), "\n");
      if (rc != 0)
        break;
      printf(", %d", (int)memberId);
    }
  }
  puts(")");
}

// Every walk: probe key 0, else start at the key after it; a failed Get is
// reported and skipped, the first failed NextGet ends the table silently.
static void displayTenantEntries(void)
{
  zemtaTunnelTenantConfig_t config;
  zemtaTunnelTenantStatus_t status;
  uint32_t tunnelId = 0;
  int32_t rc;

  if (checkAnswer(zemtaTunnelTenantGet(0, NULL, NULL), "") != 0 &&
      checkAnswer(zemtaTunnelTenantNextGet(0, &tunnelId), "") != 0)
  {
    puts("No tunnel tenant entries found.");
    return;
  }
  do
  {
    rc = checkAnswer(zemtaTunnelTenantGet(tunnelId, &config, &status), "");
    if (rc != 0)
      printf("Error retrieving data for tunnel tenant entry. (id = %x, rc = %d)\n", tunnelId, rc);
    else
      displayTenant(tunnelId, &config, &status);
  } while (checkAnswer(zemtaTunnelTenantNextGet(tunnelId, &tunnelId), "") == 0);
}

static void displayTunnelPortEntries(void)
{
  zemtaTunnelPortConfig_t config;
  zemtaTunnelPortStatus_t status;
  uint32_t portId = 0;
  int32_t rc;

  if (checkAnswer(zemtaTunnelPortGet(0, NULL, NULL), "") != 0 &&
      checkAnswer(zemtaTunnelPortNextGet(0, &portId), "") != 0)
  {
    puts("No tunnel port entries found.");
    return;
  }
  do
  {
    rc = checkAnswer(zemtaTunnelPortGet(portId, &config, &status), "");
    if (rc != 0)
      printf("Error retrieving data for tunnel port entry. (id = %x, rc = %d)\n", portId, rc);
    else
      displayTunnelPort(portId, &config, &status);
  } while (checkAnswer(zemtaTunnelPortNextGet(portId, &portId), "") == 0);
}

static void displayNextHopEntries(void)
{
  zemtaTunnelNextHopConfig_t config;
  zemtaTunnelNextHopStatus_t status;
  uint32_t nextHopId = 0;
  int32_t rc;

  if (checkAnswer(zemtaTunnelNextHopGet(0, NULL, NULL), "") != 0 &&
      checkAnswer(zemtaTunnelNextHopNextGet(0, &nextHopId), "") != 0)
  {
    puts("No tunnel next hop entries found.");
    return;
  }
  do
  {
    rc = checkAnswer(zemtaTunnelNextHopGet(nextHopId, &config, &status), "");
    if (rc != 0)
      printf("Error retrieving data for next hop entry. (id = %x, rc = %d)\n", nextHopId, rc);
    else
      displayNextHop(nextHopId, &config, &status);
  } while (checkAnswer(zemtaTunnelNextHopNextGet(nextHopId, &nextHopId), "") == 0);
}

static void displayEcmpNextHopEntries(void)
{
  zemtaTunnelEcmpGroupConfig_t config;
  zemtaTunnelEcmpGroupStatus_t status;
  uint32_t groupId = 0;
  int32_t rc;

  if (checkAnswer(zemtaTunnelEcmpNextHopGroupGet(0, NULL, NULL), "") != 0 &&
      checkAnswer(zemtaTunnelEcmpNextHopGroupNextGet(0, &groupId), "") != 0)
  {
    puts("No tunnel ECMP next hop entries found.");
    return;
  }
  do
  {
    rc = checkAnswer(zemtaTunnelEcmpNextHopGroupGet(groupId, &config, &status), "");
    if (rc != 0)
      printf("Error retrieving data for ECMP next hop entry. (id = %x, rc = %d)\n", groupId, rc);
    else
      displayTunnelEcmpGroup(groupId, &config, &status);
  } while (checkAnswer(zemtaTunnelEcmpNextHopGroupNextGet(groupId, &groupId), "") == 0);
}

int main(int argc, char **argv)
{
  // The command line is deliberately ignored.
  (void)argc;
  (void)argv;

  int32_t rc = zemtaClientInitialize("zemta brunith client");
  if (rc != 0)
  {
    // Deliberately without a line end.
    printf("Error from zemtaClientInitialize(). (rc == %d)", rc);
    return rc;
  }

  puts("--- Tunnel Tenant Table ---");
  displayTenantEntries();
  puts("--- Tunnel Port Table ---");
  displayTunnelPortEntries();
  puts("--- Tunnel Next Hop Table ---");
  displayNextHopEntries();
  puts("--- Tunnel ECMP Next Hop Table ---");
  displayEcmpNextHopEntries();

  // Failures inside the walks have been reported; they do not change the result.
  return 0;
}
