// SPDX-License-Identifier: Apache-2.0
// calvost: prints the entries of the switch's flow tables, one table or all.
#include <argp.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zemta_api.h"

// Highest flow table ID that the list and all-tables modes look at.
#define FLOW_TABLE_ID_LAST 255

// The decode text of one flow entry; longer texts come back cut (-24).
#define FLOW_TEXT_SIZE 700

// Settings from the command line; parse_opt has no input record of its own.
static int32_t count;               // entry budget over the whole run, 0 = all
static uint32_t tableId;            // table of single-table mode
static uint32_t tableIdSpecified;   // a supported table ID was given
static uint32_t showValidTableIds;  // --list
static uint32_t showEmptyTables;    // --verbose

const char *argp_program_version = "calvost v1.1";

static struct argp_option options[] = {
  {"count", 'c', "COUNT", 0, "Number of entries from start of table. (0 for all)", 0},
  {"verbose", 'v', 0, 0, "Print stats for empty flow tables.", 0},
  {"list", 'l', 0, 0, "Lists table IDs for supported flow tables and exits.", 0},
  {0, 0, 0, 0, 0, 0}
};

// Once registered, -20 means the server no longer answers: what is left to
// print would be missing, not empty, so the run ends here with that status
// instead of passing a cut or empty dump off as complete. Every other status
// keeps its usual meaning.
static int32_t checkAnswer(int32_t rc)
{
  if (rc == ZEMTA_E_RPC)
  {
    printf("Error: the ZEMTA RPC server does not answer (rc = %d); the output is incomplete.\r\n",
           rc);
    exit(rc);
  }
  return rc;
}

// Runs after registration: a table ID is only accepted if the server
// supports that table.
static error_t parse_opt(int key, char *arg, struct argp_state *state)
{
  int32_t rc;

  switch (key)
  {
    case 'c':
      errno = 0;
      count = (int32_t)strtoul(arg, NULL, 0);
      if (errno != 0)
      {
        argp_error(state, "Invalid count \"%s\"", arg);
        return errno;
      }
      return 0;

    case 'l':
      showValidTableIds = 1;
      return 0;

    case 'v':
      showEmptyTables = 1;
      return 0;

    case ARGP_KEY_ARG:
      // Every positional argument is checked; the last one wins.
      errno = 0;
      tableId = (uint32_t)strtoul(arg, NULL, 0);
      if (errno != 0)
      {
        // The missing blank before the quote is deliberate: the message is kept as is.
        argp_error(state, "Invalid table ID argument\"%s\"", arg);
        return errno;
      }
      rc = checkAnswer(zemtaFlowTableSupported(tableId));
      if (rc != 0)
      {
        argp_error(state, "Unsupported table ID (%d) (zemtaFlowTableSupported() returns %d)",
                   (int)tableId, rc);
        return EOPNOTSUPP;
      }
      tableIdSpecified = 1;
      return 0;

    case ARGP_KEY_END:
    case ARGP_KEY_NO_ARGS:
      return 0;

    default:
      return ARGP_ERR_UNKNOWN;
  }
}

// Prints one table: a header line, one line per entry within the budget
// (0 = no limit) and an empty line. *printed is written only when the table
// is walked; callers set it to 0 beforehand.
static void dumpFlowTable(uint32_t flowTableId, int32_t budget, int32_t *printed)
{
  zemtaFlowTableInfo_t info;
  zemtaFlowEntry_t flow;
  zemtaFlowStats_t stats;
  char text[FLOW_TEXT_SIZE];
  int32_t infoRc;
  int32_t rc;
  int32_t entries = 0;

  // A failed info call leaves these at 0, so without --verbose such a table
  // is skipped like an empty one.
  info.numEntries = 0;
  info.maxEntries = 0;
  infoRc = checkAnswer(zemtaFlowTableInfoGet(flowTableId, &info));

  if (!showEmptyTables && info.numEntries == 0)
    return;

  printf("Table ID %d (%s): ", (int)flowTableId, zemtaFlowTableNameGet(flowTableId));

  // The phrase goes through the decode buffer so that the buffer always holds
  // a terminated string, whatever a failed decode leaves behind.
  if (budget == 0)
    strcpy(text, "all entries");
  else if (budget == 1)
    strcpy(text, "up to 1 entry");
  else
    snprintf(text, sizeof(text), "up to %d entries", budget);
  printf("  Retrieving %s. ", text);

  if (infoRc != 0)
    printf("Could not retrieve ZEMTA table info with ID %d. (rc = %d)\r\n",
           (int)flowTableId, infoRc);
  else
    printf("Max entries = %d, Current entries = %d.\r\n",
           (int)info.maxEntries, (int)info.numEntries);

  rc = checkAnswer(zemtaFlowEntryInit(flowTableId, &flow));
  if (rc != 0)
  {
    printf("Bad return code trying to initialize flow. rc = %d.\r\n", rc);
    return;
  }

  // The initialised key may itself be an entry; only otherwise start after it.
  if (checkAnswer(zemtaFlowStatsGet(&flow, &stats)) == 0 ||
      checkAnswer(zemtaFlowNextGet(&flow, &flow)) == 0)
  {
    // The budget is tested after NextGet, so one entry past the budget is
    // fetched and dropped; a negative budget prints nothing.
    while (budget == 0 || entries < budget)
    {
      rc = checkAnswer(zemtaFlowEntryDecode(&flow, text, FLOW_TEXT_SIZE));
      printf("-- %s%s\r\n", text, (rc == ZEMTA_E_FULL) ? " -- OUTPUT TRUNCATED! --" : "");
      entries++;
      if (checkAnswer(zemtaFlowNextGet(&flow, &flow)) != 0)
        break;
    }
  }

  puts("\r");
  *printed = entries;
}

int main(int argc, char **argv)
{
  count = 0;

  char clientName[] = "zemta calvost client";
  char argsDoc[] = "[table_ID]";
  char doc[256];
  snprintf(doc, sizeof(doc),
           "Prints entries in the ZEMTA flow tables. Specify table ID to print content of a "
           "single table. If no argument given, content of all tables are printed."
           "\vDefault values:\nCOUNT     = %d\n\n",
           count);
  struct argp argp = {options, parse_opt, argsDoc, doc, NULL, NULL, NULL};

  // Registered before parsing: parse_opt asks the server about table IDs.
  int32_t rc = zemtaClientInitialize(clientName);
  if (rc != 0)
    return rc;

  argp_parse(&argp, argc, argv, 0, NULL, NULL);

  if (showValidTableIds)
  {
    puts("Valid flow table IDs:\r");
    for (uint32_t id = 0; id <= FLOW_TABLE_ID_LAST; id++)
    {
      if (checkAnswer(zemtaFlowTableSupported(id)) == 0)
        printf("  %d - %s\r\n", (int)id, zemtaFlowTableNameGet(id));
    }
    puts("\r");
    return 0;
  }

  int32_t total = 0;
  if (tableIdSpecified)
  {
    dumpFlowTable(tableId, count, &total);
  }
  else
  {
    // The budget is shared by all tables; with count 0 it stays 0 (no limit).
    int32_t budget = count;
    for (uint32_t id = 0; id <= FLOW_TABLE_ID_LAST; id++)
    {
      if (checkAnswer(zemtaFlowTableSupported(id)) != 0)
        continue;
      int32_t printed = 0;
      dumpFlowTable(id, budget, &printed);
      total += printed;
      if (count != 0)
      {
        if (printed >= budget)
          break;
        budget -= printed;
      }
    }
  }

  if (!showEmptyTables && total == 0)
    puts("No flow entries found.\r");

  return 0;
}
