// SPDX-License-Identifier: Apache-2.0
/*
 * pirnel: switches the debug output of the server's components on and off,
 * or shows it. The help text lists the components, so it registers before
 * it parses the command line.
 *
 * Usage: pirnel [--component=ID] [--disable] [ list ]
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

struct componentArgs_t {
  uint32_t component;
  uint32_t disable;
  uint32_t list;
};

static const struct argp_option options[] = {
    {"component", 'c', "COMPONENT", 0, "The component ID to set or list.", 0},
    {"disable", 'd', 0, 0, "Disables debugging for this component.", 1},
    {0, 0, 0, 0, 0, 0},
};

static error_t parse_opt(int key, char* arg, struct argp_state* state) {
  struct componentArgs_t* componentArgs = (struct componentArgs_t*)state->input;

  switch (key) {
    case 'c':
      errno = 0;
      componentArgs->component = (uint32_t)strtoul(arg, NULL, 0);
      if (errno != 0) {
        argp_error(state, "Invalid component \"%s\"", arg);
      }
      return errno;

    case 'd':
      componentArgs->disable = 1;
      return 0;

    case ARGP_KEY_ARG:
      // argp hands over every option first, so --disable anywhere is seen here.
      if (strcasecmp(arg, "list") == 0) {
        if (componentArgs->disable) {
          argp_error(state, "\"list\" argument invalid with 'd' option.");
        } else {
          componentArgs->list = 1;
        }
      } else {
        argp_error(state, "Unknown option \"%s\"", arg);
      }
      return 0;

    case ARGP_KEY_END:
    case ARGP_KEY_NO_ARGS:
      return 0;

    default:
      return ARGP_ERR_UNKNOWN;
  }
}

int main(int argc, char* argv[]) {
  struct componentArgs_t componentArgs;
  char clientName[] = "zemta debug client";
  char version[100];
  char doc[300];
  char name[100];
  zemtaBuffDesc_t nameDesc;
  struct argp argp = {options, parse_opt, "[ list ]", doc, NULL, NULL, NULL};
  char* sourcePath;
  char* programName;
  char* extension;
  uint32_t componentId;
  int docLength;
  int lineLength;
  int32_t rc;

  memset(&componentArgs, 0, sizeof(componentArgs));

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

  rc = zemtaClientInitialize(clientName);
  if (rc != 0) {
    return rc;
  }

  docLength =
      (int)(stpcpy(stpcpy(doc, "Sets or lists the debug component.\n"), "Valid components are:\n") -
            doc);
  for (componentId = 1;; componentId++) {
    nameDesc.size = sizeof(name);
    nameDesc.pstart = name;
    if (zemtaComponentNameGet(componentId, &nameDesc) != 0) {
      break;
    }
    lineLength = snprintf(doc + docLength, sizeof(doc) - docLength, "\t%2d = %s\n",
                          (int32_t)componentId, nameDesc.pstart);
    // A line that did not fit has been cut at the end of the buffer; the
    // help text stops there.
    if (lineLength < 0 || lineLength >= (int)sizeof(doc) - docLength) {
      break;
    }
    docLength += lineLength;
  }

  argp_parse(&argp, argc, argv, 0, NULL, &componentArgs);

  if (!componentArgs.list) {
    rc = zemtaDebugComponentSet(componentArgs.component, componentArgs.disable ? 0 : 1);
    if (rc != 0) {
      printf("\r\nInvalid component %d.\r\n", (int32_t)componentArgs.component);
    }
    return rc;
  }

  if (componentArgs.component != 0) {
    nameDesc.size = sizeof(name);
    nameDesc.pstart = name;
    if (zemtaComponentNameGet(componentArgs.component, &nameDesc) != 0) {
      printf("\r\nInvalid component %d.\r\n", (int32_t)componentArgs.component);
    } else {
      printf("\r\nComponent %s is %s for debugging.\r\n", nameDesc.pstart,
             zemtaDebugComponentGet(componentArgs.component) ? "enabled" : "disabled");
    }
    puts("\r");
    return 0;
  }

  // The walk ends at the first unknown ID, so a gap in the numbering ends it.
  puts("\r");
  for (componentId = 1;; componentId++) {
    nameDesc.size = sizeof(name);
    nameDesc.pstart = name;
    if (zemtaComponentNameGet(componentId, &nameDesc) != 0) {
      break;
    }
    printf("Component %s is %s for debugging.\r\n", nameDesc.pstart,
           zemtaDebugComponentGet(componentId) ? "enabled" : "disabled");
  }
  puts("\r");
  return 0;
}
