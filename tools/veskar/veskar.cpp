// SPDX-License-Identifier: Apache-2.0
// veskar: prints the OAM tables: MEG, MEP, MIP, remote MP and MLP group.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "zemta_api.h"

// Bytes of a MEG ID and how many of them one dump row holds.
#define MEG_ID_SIZE 48
#define MEG_ID_ROW 16

typedef struct
{
  uint32_t code;
  const char *name;
} oamMegType_t;

static const oamMegType_t oamMegTypeList[] = {
  {0, "Ethernet"},
  {1, "MPLS-TP"},
};

static const char *getMegTypeName(uint32_t megType)
{
  for (size_t i = 0; i < sizeof(oamMegTypeList) / sizeof(oamMegTypeList[0]); i++)
  {
    if (oamMegTypeList[i].code == megType)
      return oamMegTypeList[i].name;
  }
  return "Unknown";
}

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

// Line ends are mixed on purpose: the MAC and status lines end in "\n",
// every other line of a block in "\r\n".
static void displayMeg(uint32_t megIndex, const zemtaOamMegConfig_t *config,
                       const zemtaOamMegStatus_t *status)
{
  printf("MEG Index = %d\r\n", (int)megIndex);
  printf("\tType          = %s\r\n", getMegTypeName(config->megType));
  printf("\tMEG ID        = ");
  for (int i = 0; i < MEG_ID_SIZE; i++)
  {
    // Later rows are indented to line up under the first byte; every row
    // keeps the blank after its last byte.
    if (i != 0 && i % MEG_ID_ROW == 0)
      printf("\r\n\t                ");
    printf("%02x ", config->megId[i]);
  }
  printf("\r\n");
  printf("\tLevel         = %d\r\n", config->level);
  printf("\tMgd Inst Type = %d\r\n", config->mgdInstType);
  printf("\tPrim VID      = %d\r\n", (int)config->primVid);
  printf("\tMIP creation  = %d\r\n", (int)config->mipCreation);
  printf("\tCCM interval  = %d\r\n", (int)config->ccmInterval);
  if (status != NULL)
  {
    puts("\tStatus:");
    printf("\t\tReference count = %d\n", (int)status->refCount);
  }
}

static void displayMep(uint32_t lmepId, const zemtaOamMepConfig_t *config,
                       const zemtaOamMepStatus_t *status)
{
  const char *direction;
  const char *role;

  switch (config->direction)
  {
    case 1: direction = "DOWN"; break;
    case 2: direction = "UP"; break;
    default: direction = "UNKNOWN"; break;
  }

  printf("LMEP_ID = %d\r\n", (int)lmepId);
  printf("\tMEG Index       = %d\r\n", (int)config->megIndex);
  printf("\tMEP ID          = %d\r\n", config->mepId);
  printf("\tifIndex         = %d\r\n", (int)config->ifIndex);
  printf("\tdirection       = %s (%d)\r\n", direction, (int)config->direction);
  printf("\tMAC: %2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X\n", config->macAddr[0], config->macAddr[1],
         config->macAddr[2], config->macAddr[3], config->macAddr[4], config->macAddr[5]);
  printf("\tCCM Priority    = %d\r\n", (int)config->ccmPriority);
  if (config->mlpRole != 0)
  {
    switch (config->mlpRole)
    {
      case 1: role = "PRIMARY"; break;
      case 2: role = "BACKUP"; break;
      default: role = "UNKNOWN"; break;
    }
    puts("\tMLP Configuration:\r");
    printf("\t\tMLP Role        = %s (%d)\r\n", role, (int)config->mlpRole);
    printf("\t\tlivenessPortId  = 0x%x\r\n", config->livenessPortId);
  }
  if (status != NULL)
  {
    puts("\tStatus:");
    printf("\t\tReference count  = %d\n", (int)status->refCount);
  }
}

static void displayMip(uint32_t localMpId, const zemtaOamMipConfig_t *config)
{
  printf("MIP_ID = %d\r\n", (int)localMpId);
  printf("\tMEG Index       = %d\r\n", (int)config->megIndex);
  printf("\tifIndex         = %d\r\n", (int)config->ifIndex);
  printf("\tMAC: %2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X\n", config->macAddr[0], config->macAddr[1],
         config->macAddr[2], config->macAddr[3], config->macAddr[4], config->macAddr[5]);
}

static void displayRMp(uint32_t rmpId, const zemtaOamRemoteMpConfig_t *config)
{
  printf("rmpId = %d\r\n", (int)rmpId);
  printf("\tLMEP_ID = %d\r\n", (int)config->lmepId);
  printf("\ttype = %s\r\n", (config->kind == 0) ? "MEP" : "MIP");
  printf("\tMEP ID = %d\r\n", config->mepId);
  printf("\tMAC: %2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X\n", config->macAddr[0], config->macAddr[1],
         config->macAddr[2], config->macAddr[3], config->macAddr[4], config->macAddr[5]);
}

// The member list is walked like a table of its own, from member 0.
static void displayMlpGroup(uint32_t mlpIndex, const zemtaOamMlpGroupConfig_t *config,
                            const zemtaOamMlpGroupStatus_t *status)
{
  uint32_t lmepId = 0;

  printf("mlpIndex = %d - arch = %s\r\n", (int)mlpIndex, (config->arch == 0) ? "1:1" : "1+1");
  printf("\tholdOffTime = %d, wtrTime = %d, revertiveMode = %s\r\n", (int)config->holdOffTime,
         (int)config->wtrTime, (config->revertiveMode == 0) ? "FALSE" : "TRUE");
  printf("\tStatus: refCount = %d\r\n", (int)status->refCount);

  if (checkAnswer(zemtaOamMepProtectionGet(mlpIndex, 0), "") != 0 &&
      checkAnswer(zemtaOamMepProtectionNextGet(mlpIndex, 0, &lmepId), "") != 0)
    return;

  printf("\t\tlmepId: ");
  for (;;)
  {
    printf("%d", (int)lmepId);
    if (checkAnswer(zemtaOamMepProtectionNextGet(mlpIndex, lmepId, &lmepId), "\r\n") != 0)
      break;
    printf(", ");
  }
  printf("\r\n");
}

// Every walker: probe key 0, else start at the key after it; a failed Get is
// reported and skipped, the first failed NextGet ends the table silently.
static void displayMegEntries(void)
{
  zemtaOamMegConfig_t config;
  zemtaOamMegStatus_t status;
  uint32_t megIndex = 0;
  int32_t rc;

  if (checkAnswer(zemtaOamMegGet(0, NULL, NULL), "") != 0 &&
      checkAnswer(zemtaOamMegNextGet(0, &megIndex), "") != 0)
  {
    puts("No MEG entries found.");
    return;
  }
  do
  {
    rc = checkAnswer(zemtaOamMegGet(megIndex, &config, &status), "");
    if (rc != 0)
      printf("Error retrieving data for MEG entry. (index = %x, rc = %d)\n", megIndex, rc);
    else
      displayMeg(megIndex, &config, &status);
  } while (checkAnswer(zemtaOamMegNextGet(megIndex, &megIndex), "") == 0);
}

static void displayMepEntries(void)
{
  zemtaOamMepConfig_t config;
  zemtaOamMepStatus_t status;
  uint32_t lmepId = 0;
  int32_t rc;

  if (checkAnswer(zemtaOamMepGet(0, NULL, NULL), "") != 0 &&
      checkAnswer(zemtaOamMepNextGet(0, &lmepId), "") != 0)
  {
    puts("No MEP entries found.");
    return;
  }
  do
  {
    rc = checkAnswer(zemtaOamMepGet(lmepId, &config, &status), "");
    if (rc != 0)
      printf("Error retrieving data for MEP entry. (lmepId = %x, rc = %d)\n", lmepId, rc);
    else
      displayMep(lmepId, &config, &status);
  } while (checkAnswer(zemtaOamMepNextGet(lmepId, &lmepId), "") == 0);
}

static void displayMipEntries(void)
{
  zemtaOamMipConfig_t config;
  zemtaOamMipStatus_t status;  // filled by every Get, never printed
  uint32_t localMpId = 0;
  int32_t rc;

  if (checkAnswer(zemtaOamMipGet(0, NULL, NULL), "") != 0 &&
      checkAnswer(zemtaOamMipNextGet(0, &localMpId), "") != 0)
  {
    puts("No MIP entries found.");
    return;
  }
  do
  {
    rc = checkAnswer(zemtaOamMipGet(localMpId, &config, &status), "");
    if (rc != 0)
      printf("Error retrieving data for MIP entry. (localMpId = %x, rc = %d)\n", localMpId, rc);
    else
      displayMip(localMpId, &config);
  } while (checkAnswer(zemtaOamMipNextGet(localMpId, &localMpId), "") == 0);
}

static void displayRMpEntries(void)
{
  zemtaOamRemoteMpConfig_t config;
  uint32_t rmpId = 0;
  int32_t rc;

  if (checkAnswer(zemtaOamRemoteMpGet(0, NULL), "") != 0 &&
      checkAnswer(zemtaOamRemoteMpNextGet(0, &rmpId), "") != 0)
  {
    puts("No Remote MP entries found.");
    return;
  }
  do
  {
    rc = checkAnswer(zemtaOamRemoteMpGet(rmpId, &config), "");
    if (rc != 0)
      printf("Error retrieving data for Remote MP entry. (rmId = %x, rc = %d)\n", rmpId, rc);
    else
      displayRMp(rmpId, &config);
  } while (checkAnswer(zemtaOamRemoteMpNextGet(rmpId, &rmpId), "") == 0);
}

static void displayMlpGroupEntries(void)
{
  zemtaOamMlpGroupConfig_t config;
  zemtaOamMlpGroupStatus_t status;
  uint32_t mlpIndex = 0;
  int32_t rc;

  if (checkAnswer(zemtaOamMLPGroupGet(0, NULL, NULL), "") != 0 &&
      checkAnswer(zemtaOamMLPGroupNextGet(0, &mlpIndex), "") != 0)
  {
    puts("No MLP Group entries found.");
    return;
  }
  do
  {
    rc = checkAnswer(zemtaOamMLPGroupGet(mlpIndex, &config, &status), "");
    if (rc != 0)
      printf("Error retrieving data for MLP entry. (mlpIndex = %x, rc = %d)\n", mlpIndex, rc);
    else
      displayMlpGroup(mlpIndex, &config, &status);
  } while (checkAnswer(zemtaOamMLPGroupNextGet(mlpIndex, &mlpIndex), "") == 0);
}

int main(int argc, char **argv)
{
  // The command line is deliberately ignored.
  (void)argc;
  (void)argv;

  int32_t rc = zemtaClientInitialize("zemta veskar client");
  if (rc != 0)
  {
    // Deliberately without a line end.
    printf("Error from zemtaClientInitialize(). (rc == %d)", rc);
    return rc;
  }

  puts("--- MEG Table ---");
  displayMegEntries();
  puts("--- MEP Table ---");
  displayMepEntries();
  puts("--- MIP Table ---");
  displayMipEntries();
  puts("--- Remote MP Table ---");
  displayRMpEntries();
  puts("--- MLP Group Table ---");
  displayMlpGroupEntries();

  // Failures inside the walks have been reported; they do not change the result.
  return 0;
}
