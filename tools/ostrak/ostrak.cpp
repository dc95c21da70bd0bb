// SPDX-License-Identifier: Apache-2.0
/*
 * ostrak: example event client. Purges flow table 50, programs an L2
 * interface group and fourteen ageing flows that point at it, then handles
 * flow-ageing and port events until a wait ends without a notification.
 *
 * Usage: ostrak [wait-seconds]   (no argument, or more than one: wait forever)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "zemta_api.h"

int main(int argc, char* argv[]) {
  int32_t waitTime = -1;
  char clientName[] = "zemta ostrak client";
  struct timeval waitRecord;
  struct timeval* waitArg;
  zemtaGroupEntry_t group;
  zemtaFlowEntry_t flow;
  zemtaGroupBucketEntry_t bucket;
  zemtaFlowEvent_t flowEvent;
  zemtaPortEvent_t portEvent;
  time_t startTime;
  time_t currentTime;
  int32_t rc;
  int i;

  /* Only a lone argument counts; the text is taken as strtol reads it, so
   * anything without leading digits means "do not wait at all". */
  if (argc == 2) {
    waitTime = (int32_t)strtol(argv[1], NULL, 10);
  }

  rc = zemtaClientInitialize(clientName);
  if (rc != 0) {
    return rc;
  }
  rc = zemtaClientEventSockBind();
  if (rc != 0) {
    return rc;
  }
  rc = zemtaClientPktSockBind();
  if (rc != 0) {
    return rc;
  }

  if (waitTime < 0) {
    puts("\nostrak: waiting indefinitely for events");
    waitArg = NULL;
  } else {
    waitRecord.tv_sec = waitTime;
    waitRecord.tv_usec = 0;
    printf("\nostrak: using wait time %d seconds for event\n", waitTime);
    waitArg = &waitRecord;
  }

  /* The first table call doubles as the wait for the server's data plane:
   * -20 is only looked for here, and retried without limit. */
  memset(&flow, 0, sizeof(flow));
  flow.tableId = 50;
  rc = zemtaFlowNextGet(&flow, &flow);
  while (rc == -20) {
    puts("\nostrak: waiting for ZEMTA RPC server to respond");
    fflush(stdout);
    usleep(1000000);
    rc = zemtaFlowNextGet(&flow, &flow);
  }
  /* Deliberately deletes once even when the table was already empty; the
   * statuses of the purge are not looked at. */
  do {
    zemtaFlowDelete(&flow);
  } while (zemtaFlowNextGet(&flow, &flow) == 0);

  /* The group ID lives in the group record's first field, so the setters
   * build it in place. Only that field is ours to set; the rest is cleared
   * on purpose so that no stack garbage travels to the server. */
  memset(&group, 0, sizeof(group));
  zemtaGroupTypeSet(&group.groupId, 0);
  zemtaGroupVlanSet(&group.groupId, 10);
  zemtaGroupPortIdSet(&group.groupId, 1);
  zemtaGroupDelete(group.groupId);
  rc = zemtaGroupAdd(&group);
  if (rc != 0) {
    printf("\nError creating required L2 Interface Group entry. rc = %d", rc);
    return 3;
  }

  memset(&bucket, 0, sizeof(bucket));
  bucket.groupId = group.groupId;
  bucket.bucketIndex = 1;
  bucket.popVlanTag = 1;
  rc = zemtaGroupBucketEntryAdd(&bucket);
  if (rc != 0) {
    /* The group is left in place on purpose. */
    printf("\nError creating required L2 Interface Group entry bucket. rc = %d", rc);
    return 3;
  }

  /* One record serves all fourteen flows; each addition changes only the
   * VLAN and the ageing times. */
  memset(&flow, 0, sizeof(flow));
  flow.tableId = 50;
  flow.destMac[5] = 0x01;
  memset(flow.destMacMask, 0xff, sizeof(flow.destMacMask));
  flow.vlanId = 0x1064;
  flow.vlanIdMask = 0x1fff;
  flow.gotoTableId = 60;
  flow.groupId = group.groupId;
  flow.idleTime = 5;

  rc = zemtaFlowAdd(&flow);
  if (rc != 0) {
    printf("ostrak: zemtaFlowAdd failed for first flow: rc = %d\n", rc);
    return -1;
  }

  flow.vlanId++;
  flow.idleTime = 15;
  rc = zemtaFlowAdd(&flow);
  if (rc != 0) {
    printf("ostrak: zemtaFlowAdd failed for second flow: rc = %d\n", rc);
  }

  flow.vlanId++;
  flow.idleTime = 0;
  flow.hardTime = 10;
  rc = zemtaFlowAdd(&flow);
  if (rc != 0) {
    printf("ostrak: zemtaFlowAdd failed: rc = %d\n", rc);
  }

  flow.vlanId++;
  flow.idleTime = 12;
  flow.hardTime = 12;
  rc = zemtaFlowAdd(&flow);
  if (rc != 0) {
    printf("ostrak: zemtaFlowAdd failed: rc = %d\n", rc);
  }

  flow.hardTime = 0;
  flow.idleTime = 20;
  for (i = 0; i < 10; i++) {
    flow.vlanId++;
    rc = zemtaFlowAdd(&flow);
    if (rc != 0) {
      printf("ostrak: zemtaFlowAdd failed in flow add loop: rc = %d, i = %d\n", rc, i);
    }
  }

  puts("ostrak: waiting for event notifications...");
  startTime = time(NULL);

  for (;;) {
    /* stdout may be a pipe: let the reader see everything before we block. */
    fflush(stdout);
    rc = zemtaEventReceive(waitArg);
    if (rc != 0) {
      printf("ostrak: zemtaEventReceive rc = %d\n", rc);
      zemtaGroupDelete(group.groupId);
      return 0;
    }

    currentTime = time(NULL);
    printf("ostrak: received event notification (elapsed time: %d seconds)\n",
           (int32_t)(currentTime - startTime));

    /* Each call continues from the record as the previous call left it. */
    memset(&flowEvent, 0, sizeof(flowEvent));
    flowEvent.flowMatch.tableId = 50;
    while (zemtaFlowEventNextGet(&flowEvent) == 0) {
      printf("ostrak: retrieved aged flow: tableId = %d, eventMask = %x\n",
             (int32_t)flowEvent.flowMatch.tableId, flowEvent.eventMask);
      printf("    flow data: vlanId = %d\n", flowEvent.flowMatch.vlanId & 0xfff);
      rc = zemtaFlowDelete(&flowEvent.flowMatch);
      if (rc == 0) {
        puts("ostrak: successfully deleted aged flow");
      } else {
        printf("ostrak: zemtaFlowDelete rc = %d\n", rc);
      }
    }

    memset(&portEvent, 0, sizeof(portEvent));
    while (zemtaPortEventNextGet(&portEvent) == 0) {
      printf("ostrak: retrieved port event: port no = %d [0x%x], eventMask = 0x%x, state = %d\n",
             (int32_t)portEvent.portNum, portEvent.portNum, portEvent.eventMask,
             (int32_t)portEvent.state);
    }
  }
}
