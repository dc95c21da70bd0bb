// SPDX-License-Identifier: Apache-2.0
// dremmil: prints the group table, each group with its statistics and buckets.
#include <argp.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
// After <string.h>: basename is then the POSIX one, which may modify its
// argument and returns "." for a null path.
#include <libgen.h>

#include "zemta_api.h"

// Shared by the group and the bucket decode.
#define GROUP_TEXT_SIZE 400

// Settings from the command line, handed to argp as its input record.
typedef struct
{
  int32_t count;                // groups to print, 0 = all
  uint32_t groupType;
  uint32_t groupTypeSpecified;  // turns the type filter on, also for type 0
} groupListArgs_t;

static struct argp_option options[] = {
  {"count", 'c', "COUNT", 0,
   "Number of entries to display. If not specified or set to 0, all entries displayed.", 0},
  {"type", 't', "GROUPTYPE", 0, "Group entry type to list. If not specified, all types displayed.",
   0},
  {0, 0, 0, 0, 0, 0}
};

static error_t parse_opt(int key, char *arg, struct argp_state *state)
{
  groupListArgs_t *args = (groupListArgs_t *)state->input;

  switch (key)
  {
    case 'c':
      errno = 0;
      args->count = (int32_t)strtoul(arg, NULL, 0);
      if (errno != 0)
      {
        argp_error(state, "Invalid count \"%s\"", arg);
        return errno;
      }
      return 0;

    case 't':
      // Not checked against the types the library knows.
      errno = 0;
      args->groupType = (uint32_t)strtoul(arg, NULL, 0);
      if (errno != 0)
      {
        argp_error(state, "Invalid group type \"%s\"", arg);
        return errno;
      }
      args->groupTypeSpecified = 1;
      return 0;

    case ARGP_KEY_ARG:
      // Positional arguments are accepted and have no effect.
    case ARGP_KEY_END:
    case ARGP_KEY_NO_ARGS:
      return 0;

    default:
      return ARGP_ERR_UNKNOWN;
  }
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

// Walks the groups from the ID that carries the requested type (0 without
// --type). The type filter relies on the groups of one type following each
// other in walk order: the first group of another type ends the walk.
static void groupTableList(uint32_t groupType, uint32_t groupTypeSpecified, int32_t count)
{
  zemtaGroupStats_t stats;
  zemtaGroupBucketEntry_t bucket;
  char text[GROUP_TEXT_SIZE];
  uint32_t groupId = 0;
  uint32_t type;
  int32_t printed = 0;
  int32_t rc;

  checkAnswer(zemtaGroupTypeSet(&groupId, groupType), "");

  if (checkAnswer(zemtaGroupStatsGet(groupId, &stats), "") != 0 &&
      checkAnswer(zemtaGroupNextGet(groupId, &groupId), "") != 0)
  {
    puts("No entries found.\r");
    return;
  }

  for (;;)
  {
    if (groupTypeSpecified)
    {
      rc = checkAnswer(zemtaGroupTypeGet(groupId, &type), "");
      if (rc != 0 || type != groupType)
      {
        if (printed == 0)
          puts("No entries found.\r");
        return;
      }
    }

    // The decode status is not examined beyond -20; an empty text stands in if the
    // call leaves nothing behind.
    text[0] = '\0';
    checkAnswer(zemtaGroupDecode(groupId, text, GROUP_TEXT_SIZE), "");
    printf("groupId = 0x%08x (%s): ", groupId, text);

    rc = checkAnswer(zemtaGroupStatsGet(groupId, &stats), "\r\n");
    if (rc != 0)
      printf("Error retrieving group entry stats. (rc = %d)\r\n", rc);
    else
      printf("duration: %d, refCount:%d\r\n", (int)stats.duration, (int)stats.refCount);

    // Cleared once per group; NextGet takes its key from the bucket it fills.
    memset(&bucket, 0, sizeof(bucket));
    rc = checkAnswer(zemtaGroupBucketEntryFirstGet(groupId, &bucket), "");
    while (rc == 0)
    {
      printf("\t");
      rc = checkAnswer(zemtaGroupBucketEntryDecode(&bucket, text, GROUP_TEXT_SIZE), "\r\n");
      if (rc == 0)
        printf("%s", text);
      else if (rc == ZEMTA_E_FULL)
        printf("%s (** TRUNCATED OUTPUT **)", text);
      else
        printf("Error decoding bucketEntry");
      puts("\r");
      rc = checkAnswer(
          zemtaGroupBucketEntryNextGet(bucket.groupId, bucket.bucketIndex, &bucket), "");
    }

    // The count limits groups, never buckets; a negative count stops after one.
    printed++;
    if (count != 0 && printed >= count)
      return;

    if (checkAnswer(zemtaGroupNextGet(groupId, &groupId), "") != 0)
      return;
  }
}

int main(int argc, char **argv)
{
  groupListArgs_t groupListArgs;
  memset(&groupListArgs, 0, sizeof(groupListArgs));

  char clientName[] = "dremmil client";
  char doc[] = "\nLists group entries.\n";
  struct argp argp = {options, parse_opt, NULL, doc, NULL, NULL, NULL};

  // The version names the program after its own source file, without the
  // extension; "." stands in if the copy cannot be made.
  char version[320];
  char *sourcePath = strdup(__FILE__);
  char *programName = basename(sourcePath);
  if (sourcePath != NULL)
  {
    char *extension = strrchr(programName, '.');
    if (extension != NULL)
      *extension = '\0';
  }
  snprintf(version, sizeof(version), "%s v%.1f", programName, 1.0);
  free(sourcePath);
  argp_program_version = version;

  // Parsed before registering, so --help and --version need no server.
  argp_parse(&argp, argc, argv, 0, NULL, &groupListArgs);

  int32_t rc = zemtaClientInitialize(clientName);
  if (rc != 0)
    return rc;

  groupTableList(groupListArgs.groupType, groupListArgs.groupTypeSpecified, groupListArgs.count);

  return 0;
}
