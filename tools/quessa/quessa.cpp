// SPDX-License-Identifier: Apache-2.0
/*
 * quessa: sets the server's debug level, or shows the level in force. It
 * parses before it registers, so --help and --version work without a server.
 *
 * Usage: quessa <level> | list
 */
#include <argp.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
// Last, so that basename is the POSIX one that may write into its argument.
#include <libgen.h>

#include "zemta_api.h"

struct levelArgs_t {
  uint32_t level;
  uint32_t list;
};

static error_t parse_opt(int key, char* arg, struct argp_state* state) {
  struct levelArgs_t* levelArgs = (struct levelArgs_t*)state->input;

  switch (key) {
    case ARGP_KEY_ARG:
      // Every argument is taken in turn: the last number wins, and "list"
      // anywhere selects list mode.
      if (strcasecmp(arg, "list") == 0) {
        levelArgs->list = 1;
        return 0;
      }
      errno = 0;
      levelArgs->level = (uint32_t)strtoul(arg, NULL, 0);
      if (errno != 0) {
        argp_error(state, "Invalid level \"%s\"", arg);
      }
      return errno;

    case ARGP_KEY_END:
    case ARGP_KEY_NO_ARGS:
      return 0;

    default:
      return ARGP_ERR_UNKNOWN;
  }
}

int main(int argc, char* argv[]) {
  struct levelArgs_t levelArgs;
  char clientName[] = "zemta debug client";
  char version[100];
  char doc[100];
  struct argp argp = {NULL, parse_opt, "<level> | list", doc, NULL, NULL, NULL};
  char* sourcePath;
  char* programName;
  char* extension;
  int32_t rc;

  memset(&levelArgs, 0, sizeof(levelArgs));

  // The copy is never freed: the name stays in use until the program ends.
  sourcePath = strdup(__FILE__);
  programName = basename(sourcePath);
  if (sourcePath != NULL) {
    extension = strrchr(programName, '.');
    if (extension != NULL) {
      *extension = '\0';
    }
  }
  snprintf(version, sizeof(version), "%s v%.1f", programName, 1.0);
  argp_program_version = version;
  strcpy(doc, "Sets or lists the debug level.\n");

  argp_parse(&argp, argc, argv, 0, NULL, &levelArgs);

  rc = zemtaClientInitialize(clientName);
  if (rc != 0) {
    return rc;
  }

  if (levelArgs.list) {
    printf("\r\nCurrent debug level is %d.\r\n", zemtaDebugLvlGet());
    return 0;
  }

  rc = zemtaDebugLvl(levelArgs.level);
  if (rc != 0) {
    printf("\r\nInvalid debug level %d.\r\n", (int32_t)levelArgs.level);
  }
  return rc;
}
