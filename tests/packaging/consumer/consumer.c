/* SPDX-License-Identifier: Apache-2.0 */
/* A program from outside the tree, built against an installed libhalvex:
 * one call served by the library alone, one that needs the server. */
#include <stdio.h>
#include <zemta_api.h>

int main(void) {
  uint32_t groupId = 0, type = 0;
  if (zemtaGroupTypeSet(&groupId, 3) != 0 || zemtaGroupTypeGet(groupId, &type) != 0) return 1;
  printf("group 0x%08x type %u\n", groupId, type);
  printf("initialize %d\n", zemtaClientInitialize("zemta consumer"));
  return 0;
}
