// SPDX-License-Identifier: Apache-2.0
/*
 * taldrin: hands its arguments, joined with blanks, to the switch SDK's
 * diagnostic shell on the server as one command line, and exits with the
 * status that comes back. The shell's own output is not seen here.
 *
 * Usage: taldrin [word ...]
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zemta_api.h"

int main(int argc, char* argv[]) {
  char command[200];
  zemtaBuffDesc_t commandDesc;
  char* end;
  size_t total;
  int32_t rc;
  int i;

  // The entry count stands for one blank per argument plus the NUL, so the
  // total is exactly the room the joined command needs.
  if (argc > 1) {
    total = (size_t)argc;
    for (i = 1; i < argc; i++) {
      total += strlen(argv[i]);
    }
    if (total > sizeof(command)) {
      return -2;
    }
  }

  // Every word, the last one included, is followed by a blank: the server
  // sees the trailing blank too, and it is deliberately kept.
  end = command;
  *end = '\0';
  for (i = 1; i < argc; i++) {
    end = stpcpy(end, argv[i]);
    *end++ = ' ';
    *end = '\0';
  }

  commandDesc.size = (uint32_t)(end - command) + 1;
  commandDesc.pstart = command;

  rc = zemtaClientInitialize("zemta taldrin client");
  if (rc != 0) {
    return rc;
  }

  printf("Calling zemtaNeshCommand rpc with command = \"%s\".\r\n", command);
  rc = zemtaNeshCommand(commandDesc);
  printf("Returned from zemtaNeshCommand rpc with rc = %d.\r\n", rc);
  return rc;
}
