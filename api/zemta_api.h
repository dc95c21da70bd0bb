/* SPDX-License-Identifier: Apache-2.0 */
/*
 * ZEMTA data-plane client API (libhalvex.so.1).
 *
 * Conventions:
 *  - Every call returns a signed 32-bit status: 0 is success, every failure is
 *    negative (ZEMTA_E_*). Exceptions: zemtaFlowTableNameGet returns a name,
 *    zemtaDebugComponentGet and zemtaDebugLvlGet return the value itself.
 *  - Records and text buffers belong to the caller; the library fills or reads
 *    them only during the call and keeps no pointer to them.
 *  - zemtaClientInitialize registers the process once; every other call except
 *    the local group-ID and port-ID helpers needs it (ZEMTA_E_NOT_REGISTERED).
 *    When it fails it writes one line to standard error, naming the socket
 *    and the reason; that is the only output of the library.
 *  - ZEMTA_E_RPC (-20): the server cannot be reached, the connection broke, or
 *    its data plane is not ready yet. The next call reconnects and registers
 *    again on its own.
 *  - Get/NextGet: a Get fills the records for one key (null record pointers
 *    only test existence); a NextGet writes the key that follows a given key,
 *    which need not exist, and fails with ZEMTA_E_NOT_FOUND at the end.
 *  - Decode calls always leave a NUL-terminated text (for any size > 0) and
 *    return ZEMTA_E_FULL (-24) when the text was cut to fit.
 * The socket path is taken from the environment variable ZEMTA_SOCKET, else
 * ZEMTA_DEFAULT_SOCKET.
 */
#ifndef ZEMTA_API_H
#define ZEMTA_API_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEMTA_DEFAULT_SOCKET "/run/zemta/zemtad.sock"

/* ---- status codes ---------------------------------------------------- */
typedef enum {
  ZEMTA_E_NONE = 0,            /* success */
  ZEMTA_E_INTERNAL = -1,       /* internal failure of library or server */
  ZEMTA_E_PARAM = -2,          /* a parameter is malformed or out of range */
  ZEMTA_E_MEMORY = -3,         /* out of memory or another resource */
  ZEMTA_E_UNAVAIL = -4,        /* not supported (table, type, operation) */
  ZEMTA_E_NOT_FOUND = -5,      /* no such entry; end of a walk */
  ZEMTA_E_EXISTS = -6,         /* the entry exists already */
  ZEMTA_E_TABLE_FULL = -7,     /* the table is at its capacity */
  ZEMTA_E_IN_USE = -8,         /* the entry is still referenced */
  ZEMTA_E_DEPENDENCY = -9,     /* the entry names an entry that does not exist */
  ZEMTA_E_PROTOCOL = -10,      /* malformed request or reply */
  ZEMTA_E_NOT_REGISTERED = -11,/* call before zemtaClientInitialize */
  ZEMTA_E_DENIED = -12,        /* the server's socket refused this user */
  ZEMTA_E_TIMEOUT = -13,       /* a wait ended without an event */
  ZEMTA_E_LIMIT = -14,         /* a per-client or server limit was reached */
  ZEMTA_E_PRIVILEGE = -15,     /* zemtad lacks a capability the call needs */
  ZEMTA_E_RPC = -20,           /* the server does not answer */
  ZEMTA_E_FULL = -24,          /* a decode text did not fit and was cut */
  ZEMTA_E_EMPTY = -25,         /* no event pending */
  ZEMTA_E_NOT_BOUND = -26,     /* the channel the call reads is not bound */
  ZEMTA_E_PORT_DOWN = -27,     /* the port's link is down */
  ZEMTA_E_FRAME_SIZE = -28     /* a frame is too short or too long for the port */
} zemtaStatus_t;

/* A constant English text for a status ("success", "the server does not
 * answer", ...), for programs that print one; never NULL, also for a value
 * that is no ZEMTA_E_* ("unknown status"). Needs no registration. */
const char *zemtaStatusText(int32_t status);

/* ---- shared records --------------------------------------------------- */
typedef struct {
  uint32_t size;  /* in: bytes at pstart; may be changed by a call */
  char *pstart;
} zemtaBuffDesc_t;

/* ---- flows ------------------------------------------------------------ */
#define ZEMTA_FLOW_MAX_ACTIONS 19

typedef enum {
  ZEMTA_ACTION_NONE = 0,
  ZEMTA_ACTION_OUTPUT = 1,        /* arg32: port */
  ZEMTA_ACTION_SET_VLAN = 2,      /* arg16: VLAN ID */
  ZEMTA_ACTION_PUSH_VLAN = 3,     /* arg16: TPID */
  ZEMTA_ACTION_POP_VLAN = 4,
  ZEMTA_ACTION_SET_DSCP = 5,      /* arg16: DSCP */
  ZEMTA_ACTION_SET_QUEUE = 6,     /* arg32: queue */
  ZEMTA_ACTION_SET_METADATA = 7,  /* arg32: metadata */
  ZEMTA_ACTION_COPY_TO_CPU = 8,
  ZEMTA_ACTION_DROP = 9,
  ZEMTA_ACTION_SET_TUNNEL = 10,   /* arg32: tunnel ID */
  ZEMTA_ACTION_METER = 11,        /* arg32: meter ID */
  ZEMTA_ACTION_MAX = 11
} zemtaFlowActionType_t;

typedef struct {
  uint16_t type;   /* zemtaFlowActionType_t */
  uint16_t arg16;
  uint32_t arg32;
} zemtaFlowAction_t;

/* A match field takes part in the match when its mask is non-zero. */
typedef struct {
  uint32_t tableId;         /* 0 */
  uint32_t priority;        /* 4 */
  uint16_t vlanId;          /* 8: VLAN in bits 0-11, 0x1000 = tag present */
  uint16_t vlanIdMask;      /* 10 */
  uint32_t inPort;          /* 12 */
  uint32_t inPortMask;      /* 16 */
  uint8_t destMac[6];       /* 20 */
  uint8_t destMacMask[6];   /* 26 */
  uint32_t gotoTableId;     /* 32: 0 = none */
  uint32_t groupId;         /* 36: meaningful when groupIdValid or non-zero */
  uint8_t srcMac[6];        /* 40 */
  uint8_t srcMacMask[6];    /* 46 */
  uint16_t etherType;       /* 52 */
  uint16_t etherTypeMask;   /* 54 */
  uint32_t destIp4;         /* 56: host order, first octet most significant */
  uint32_t destIp4Mask;     /* 60 */
  uint32_t srcIp4;          /* 64 */
  uint32_t srcIp4Mask;      /* 68 */
  uint8_t ipProto;          /* 72 */
  uint8_t ipProtoMask;      /* 73 */
  uint8_t dscp;             /* 74 */
  uint8_t dscpMask;         /* 75 */
  uint16_t l4SrcPort;       /* 76 */
  uint16_t l4SrcPortMask;   /* 78 */
  uint16_t l4DestPort;      /* 80 */
  uint16_t l4DestPortMask;  /* 82 */
  uint32_t tunnelId;        /* 84 */
  uint32_t tunnelIdMask;    /* 88 */
  uint32_t flags;           /* 92: ZEMTA_FLOW_FLAG_* */
  uint64_t cookie;          /* 96: opaque to the switch */
  uint32_t actionCount;     /* 104 */
  zemtaFlowAction_t actions[ZEMTA_FLOW_MAX_ACTIONS]; /* 108 */
  uint32_t idleTime;        /* 260: seconds without a hit; 0 = not set */
  uint32_t hardTime;        /* 264: seconds after adding; 0 = not set */
  uint32_t reserved[3];     /* 268 */
} zemtaFlowEntry_t;

#define ZEMTA_FLOW_FLAG_GROUP_VALID 0x1u  /* groupId names a group even if 0 */
#define ZEMTA_FLOW_FLAG_CLEAR_ACTIONS 0x2u

typedef struct {
  uint32_t numEntries;      /* 0 */
  uint32_t maxEntries;      /* 4 */
  uint64_t lookupCount;     /* 8 */
  uint64_t matchedCount;    /* 16 */
  uint32_t reserved[2];     /* 24 */
} zemtaFlowTableInfo_t;

typedef struct {
  uint64_t packetCount;     /* 0 */
  uint64_t byteCount;       /* 8 */
  uint32_t durationSec;     /* 16: seconds since the flow was added */
  uint32_t idleSec;         /* 20: seconds since the last hit */
  uint32_t reserved[2];     /* 24 */
} zemtaFlowStats_t;

#define ZEMTA_FLOW_EVENT_IDLE_TIMEOUT 0x1u
#define ZEMTA_FLOW_EVENT_HARD_TIMEOUT 0x2u

typedef struct {
  uint32_t eventMask;       /* 0: ZEMTA_FLOW_EVENT_* */
  uint32_t reserved;        /* 4 */
  zemtaFlowEntry_t flowMatch; /* 8: tableId selects the table on input */
} zemtaFlowEvent_t;

/* ---- ports and port events -------------------------------------------- */
#define ZEMTA_PORT_EVENT_STATE_CHANGE 0x1u
#define ZEMTA_PORT_STATE_DOWN 0u
#define ZEMTA_PORT_STATE_UP 1u

typedef struct {
  uint32_t eventMask;       /* 0 */
  uint32_t portNum;         /* 4 */
  uint32_t state;           /* 8: ZEMTA_PORT_STATE_* */
} zemtaPortEvent_t;

/* Tunnel port IDs carry a type in bits 16-31 and an index in bits 0-15. */
#define ZEMTA_PORT_TYPE_PHYSICAL 0u
#define ZEMTA_PORT_TYPE_TUNNEL_ENDPOINT 1u
#define ZEMTA_PORT_TYPE_TUNNEL_ACCESS 2u
#define ZEMTA_PORT_TYPE_LIVENESS 3u  /* a MEP's liveness port (zemta-pipeline(7)) */

/* ---- groups ----------------------------------------------------------- */
/* Group IDs: type in bits 28-31. L2 interface: VLAN in bits 16-27, port in
 * bits 0-15. Other types: an index in bits 0-27. */
typedef enum {
  ZEMTA_GROUP_L2_INTERFACE = 0,
  ZEMTA_GROUP_L2_MULTICAST = 1,
  ZEMTA_GROUP_L3_UNICAST = 2,
  ZEMTA_GROUP_ECMP_SELECT = 3,
  ZEMTA_GROUP_TYPE_MAX = 3
} zemtaGroupType_t;

typedef struct {
  uint32_t groupId;         /* 0 */
  uint32_t reserved[3];
} zemtaGroupEntry_t;

typedef struct {
  uint32_t refCount;        /* 0: flows and groups that point at the group */
  uint32_t duration;        /* 4: seconds since it was added */
  uint32_t bucketCount;     /* 8 */
  uint32_t reserved;        /* 12 */
} zemtaGroupStats_t;

typedef struct {
  uint32_t groupId;         /* 0 */
  uint32_t bucketIndex;     /* 4 */
  uint32_t referenceGroupId;/* 8: chained group (multicast, L3, ECMP) */
  uint32_t popVlanTag;      /* 12: L2 interface: send untagged */
  uint32_t outputPort;      /* 16: L2 interface: taken from the ID if 0 */
  uint16_t vlanId;          /* 20: L3 unicast: VLAN to set */
  uint16_t reserved0;       /* 22 */
  uint8_t srcMac[6];        /* 24: L3 unicast */
  uint8_t dstMac[6];        /* 30: L3 unicast */
  uint32_t weight;          /* 36: ECMP select */
  uint32_t mtu;             /* 40: L3 unicast */
  uint32_t reserved[11];    /* 44 */
} zemtaGroupBucketEntry_t;

/* ---- OAM ---------------------------------------------------------------- */
typedef struct {
  uint32_t megType;         /* 0: 0 Ethernet, 1 MPLS-TP */
  uint8_t megId[48];        /* 4 */
  uint16_t level;           /* 52 */
  uint16_t mgdInstType;     /* 54 */
  uint32_t primVid;         /* 56 */
  uint32_t mipCreation;     /* 60 */
  uint32_t ccmInterval;     /* 64 */
  uint32_t reserved[3];     /* 68 */
} zemtaOamMegConfig_t;

typedef struct {
  uint32_t refCount;        /* 0 */
} zemtaOamMegStatus_t;

typedef struct {
  uint32_t megIndex;        /* 0 */
  uint16_t mepId;           /* 4 */
  uint16_t reserved0;       /* 6 */
  uint32_t ifIndex;         /* 8 */
  uint32_t direction;       /* 12: 1 down, 2 up */
  uint8_t macAddr[6];       /* 16 */
  uint8_t reserved1[2];     /* 22 */
  uint32_t ccmPriority;     /* 24 */
  uint32_t mlpRole;         /* 28: 0 none, 1 primary, 2 backup */
  uint32_t livenessPortId;  /* 32 */
  uint32_t reserved[3];     /* 36 */
} zemtaOamMepConfig_t;

typedef struct {
  uint32_t refCount;        /* 0 */
  uint32_t reserved[3];
} zemtaOamMepStatus_t;

typedef struct {
  uint32_t megIndex;        /* 0 */
  uint32_t ifIndex;         /* 4 */
  uint8_t reserved[18];     /* 8 */
  uint8_t macAddr[6];       /* 26 */
} zemtaOamMipConfig_t;

typedef struct {
  uint32_t refCount;        /* 0 */
} zemtaOamMipStatus_t;

typedef struct {
  uint32_t lmepId;          /* 0 */
  uint32_t kind;            /* 4: 0 MEP, otherwise MIP */
  uint16_t mepId;           /* 8 */
  uint8_t reserved0[18];    /* 10 */
  uint8_t macAddr[6];       /* 28 */
  uint8_t reserved1[14];    /* 34 */
} zemtaOamRemoteMpConfig_t;

typedef struct {
  uint32_t arch;            /* 0: 0 = 1:1, else 1+1 */
  uint32_t holdOffTime;     /* 4 */
  uint32_t wtrTime;         /* 8 */
  uint32_t revertiveMode;   /* 12 */
} zemtaOamMlpGroupConfig_t;

typedef struct {
  uint32_t activeLmepId;    /* 0 */
  uint32_t memberCount;     /* 4 */
  uint32_t reserved[12];    /* 8 */
  uint32_t refCount;        /* 56 */
  uint32_t reserved1;       /* 60 */
} zemtaOamMlpGroupStatus_t;

/* ---- tunnels ------------------------------------------------------------ */
#define ZEMTA_TUNNEL_PROTO_VXLAN 1u
#define ZEMTA_TUNNEL_PORT_ENDPOINT 1u
#define ZEMTA_TUNNEL_PORT_ACCESS 2u

typedef struct {
  uint32_t protocol;        /* 0 */
  uint32_t vnid;            /* 4 */
  uint32_t mcastIp;         /* 8: host order */
  uint32_t mcastNextHopId;  /* 12 */
} zemtaTunnelTenantConfig_t;

typedef struct {
  uint32_t refCount;        /* 0 */
  uint32_t reserved[3];
} zemtaTunnelTenantStatus_t;

typedef struct {
  uint32_t type;            /* 0: ZEMTA_TUNNEL_PORT_* */
  uint32_t protocol;        /* 4 */
  union {
    struct {
      uint32_t physPort;    /* 8 */
      uint16_t vlanId;      /* 12 */
      uint16_t etag;        /* 14 */
      uint16_t untagged;    /* 16 */
      uint16_t useEtag;     /* 18 */
    } access;
    struct {
      uint32_t remoteIp;    /* 8 */
      uint32_t localIp;     /* 12 */
      uint32_t ttl;         /* 16 */
      uint32_t ecmp;        /* 20 */
      uint32_t nextHopId;   /* 24 */
    } endpoint;
  } cfg;
  struct {
    uint16_t termDestUdpPort; /* 28 */
    uint16_t initDestUdpPort; /* 30 */
    uint16_t srcUdpPort;      /* 32 */
    uint16_t useEntropy;      /* 34 */
  } vxlan;
  uint32_t reserved;        /* 36 */
} zemtaTunnelPortConfig_t;

typedef struct {
  uint32_t refCount;        /* 0 */
  uint32_t tenantCount;     /* 4 */
  uint32_t reserved[2];
} zemtaTunnelPortStatus_t;

typedef struct {
  uint32_t protocol;        /* 0 */
  uint8_t srcMac[6];        /* 4 */
  uint8_t dstMac[6];        /* 10 */
  uint32_t physPort;        /* 16 */
  uint16_t vlanId;          /* 20 */
  uint16_t reserved;        /* 22 */
} zemtaTunnelNextHopConfig_t;

typedef struct {
  uint32_t refCount;        /* 0 */
  uint32_t reserved[3];
} zemtaTunnelNextHopStatus_t;

typedef struct {
  uint32_t protocol;        /* 0 */
  uint32_t reserved;
} zemtaTunnelEcmpGroupConfig_t;

typedef struct {
  uint32_t refCount;        /* 0 */
  uint32_t memberCount;     /* 4 */
  uint32_t reserved[2];
} zemtaTunnelEcmpGroupStatus_t;

/* ---- registration and events ------------------------------------------- */
int32_t zemtaClientInitialize(const char *clientName);
int32_t zemtaClientEventSockBind(void);
int32_t zemtaClientPktSockBind(void);
/* Waits at most *timeout (NULL: no limit) for an event notification:
 * 0 on a notification, ZEMTA_E_TIMEOUT when the time passed, ZEMTA_E_RPC
 * at once when the server closed the event channel (it stopped or was
 * restarted). The channel is not reopened by the wait: a later call
 * reconnects, registers again and binds it anew. */
int32_t zemtaEventReceive(struct timeval *timeout);
int32_t zemtaFlowEventNextGet(zemtaFlowEvent_t *event);
int32_t zemtaPortEventNextGet(zemtaPortEvent_t *event);

/* ---- flows -------------------------------------------------------------- */
int32_t zemtaFlowTableSupported(uint32_t tableId);
const char *zemtaFlowTableNameGet(uint32_t tableId);
int32_t zemtaFlowTableInfoGet(uint32_t tableId, zemtaFlowTableInfo_t *info);
int32_t zemtaFlowEntryInit(uint32_t tableId, zemtaFlowEntry_t *flow);
int32_t zemtaFlowAdd(zemtaFlowEntry_t *flow);
int32_t zemtaFlowDelete(zemtaFlowEntry_t *flow);
int32_t zemtaFlowNextGet(zemtaFlowEntry_t *flow, zemtaFlowEntry_t *nextFlow);
int32_t zemtaFlowStatsGet(zemtaFlowEntry_t *flow, zemtaFlowStats_t *stats);
int32_t zemtaFlowEntryDecode(zemtaFlowEntry_t *flow, char *buf, int32_t bufSize);

/* ---- groups ------------------------------------------------------------- */
int32_t zemtaGroupTypeSet(uint32_t *groupId, uint32_t type);
int32_t zemtaGroupVlanSet(uint32_t *groupId, uint32_t vlanId);
int32_t zemtaGroupPortIdSet(uint32_t *groupId, uint32_t portId);
int32_t zemtaGroupTypeGet(uint32_t groupId, uint32_t *type);
int32_t zemtaGroupAdd(zemtaGroupEntry_t *group);
int32_t zemtaGroupDelete(uint32_t groupId);
int32_t zemtaGroupNextGet(uint32_t groupId, uint32_t *nextGroupId);
int32_t zemtaGroupStatsGet(uint32_t groupId, zemtaGroupStats_t *stats);
int32_t zemtaGroupDecode(uint32_t groupId, char *buf, int32_t bufSize);
int32_t zemtaGroupBucketEntryAdd(zemtaGroupBucketEntry_t *bucket);
int32_t zemtaGroupBucketEntryFirstGet(uint32_t groupId,
                                      zemtaGroupBucketEntry_t *firstBucket);
int32_t zemtaGroupBucketEntryNextGet(uint32_t groupId, uint32_t bucketIndex,
                                     zemtaGroupBucketEntry_t *nextBucket);
int32_t zemtaGroupBucketEntryDecode(zemtaGroupBucketEntry_t *bucket, char *buf,
                                    int32_t bufSize);

/* ---- OAM ---------------------------------------------------------------- */
int32_t zemtaOamMegGet(uint32_t megIndex, zemtaOamMegConfig_t *config,
                       zemtaOamMegStatus_t *status);
int32_t zemtaOamMegNextGet(uint32_t megIndex, uint32_t *nextMegIndex);
int32_t zemtaOamMepGet(uint32_t lmepId, zemtaOamMepConfig_t *config,
                       zemtaOamMepStatus_t *status);
int32_t zemtaOamMepNextGet(uint32_t lmepId, uint32_t *nextLmepId);
int32_t zemtaOamMipGet(uint32_t localMpId, zemtaOamMipConfig_t *config,
                       zemtaOamMipStatus_t *status);
int32_t zemtaOamMipNextGet(uint32_t localMpId, uint32_t *nextLocalMpId);
int32_t zemtaOamRemoteMpGet(uint32_t rmpId, zemtaOamRemoteMpConfig_t *config);
int32_t zemtaOamRemoteMpNextGet(uint32_t rmpId, uint32_t *nextRmpId);
int32_t zemtaOamMLPGroupGet(uint32_t mlpIndex, zemtaOamMlpGroupConfig_t *config,
                            zemtaOamMlpGroupStatus_t *status);
int32_t zemtaOamMLPGroupNextGet(uint32_t mlpIndex, uint32_t *nextMlpIndex);
int32_t zemtaOamMepProtectionGet(uint32_t mlpIndex, uint32_t lmepId);
int32_t zemtaOamMepProtectionNextGet(uint32_t mlpIndex, uint32_t lmepId,
                                     uint32_t *nextLmepId);

/* ---- tunnels and ports -------------------------------------------------- */
int32_t zemtaTunnelTenantGet(uint32_t tunnelId, zemtaTunnelTenantConfig_t *config,
                             zemtaTunnelTenantStatus_t *status);
int32_t zemtaTunnelTenantNextGet(uint32_t tunnelId, uint32_t *nextTunnelId);
int32_t zemtaTunnelPortGet(uint32_t portId, zemtaTunnelPortConfig_t *config,
                           zemtaTunnelPortStatus_t *status);
int32_t zemtaTunnelPortNextGet(uint32_t portId, uint32_t *nextPortId);
int32_t zemtaTunnelNextHopGet(uint32_t nextHopId,
                              zemtaTunnelNextHopConfig_t *config,
                              zemtaTunnelNextHopStatus_t *status);
int32_t zemtaTunnelNextHopNextGet(uint32_t nextHopId, uint32_t *nextNextHopId);
int32_t zemtaTunnelEcmpNextHopGroupGet(uint32_t groupId,
                                       zemtaTunnelEcmpGroupConfig_t *config,
                                       zemtaTunnelEcmpGroupStatus_t *status);
int32_t zemtaTunnelEcmpNextHopGroupNextGet(uint32_t groupId, uint32_t *nextGroupId);
int32_t zemtaTunnelPortTenantNextGet(uint32_t portId, uint32_t tenantId,
                                     uint32_t *nextTenantId);
int32_t zemtaTunnelEcmpNextHopGroupMemberNextGet(uint32_t groupId, uint32_t memberId,
                                                 uint32_t *nextMemberId);
int32_t zemtaPortTypeGet(uint32_t portId, uint32_t *type);
int32_t zemtaPortIndexGet(uint32_t portId, uint32_t *index);

/* ---- debug and the diagnostic shell ------------------------------------- */
/* Fills name->pstart with at most name->size bytes, NUL included; returns
 * ZEMTA_E_FULL when the name was cut, ZEMTA_E_NOT_FOUND for an unknown ID. */
int32_t zemtaComponentNameGet(uint32_t componentId, zemtaBuffDesc_t *name);
int32_t zemtaDebugComponentGet(uint32_t componentId); /* non-zero = enabled */
int32_t zemtaDebugComponentSet(uint32_t componentId, uint32_t enable);
int32_t zemtaDebugLvlGet(void);                        /* the level itself */
int32_t zemtaDebugLvl(uint32_t level);
int32_t zemtaNeshCommand(zemtaBuffDesc_t command);

#define ZEMTA_DEBUG_LEVEL_MIN 0
#define ZEMTA_DEBUG_LEVEL_MAX 7

/* ==== changing every table, ports, table-change events, state ==========
 * Every call below that changes a table is logged by the server with the
 * client's name and pid, and announced to clients that asked for
 * table-change events. Records are the caller's, as above. */

/* ---- flows -------------------------------------------------------------- */
#define ZEMTA_FLOW_TABLE_ALL 0xffffffffu

/* Replaces the instructions (gotoTableId, groupId, flags, cookie, actions) and
 * the timeouts of the flow whose table, priority and match equal *flow's. Its
 * counters and age are kept; a changed idle time counts from now.
 * ZEMTA_E_NOT_FOUND without such a flow, ZEMTA_E_DEPENDENCY for a group that
 * does not exist. */
int32_t zemtaFlowModify(zemtaFlowEntry_t *flow);
/* Deletes every flow of table tableId (ZEMTA_FLOW_TABLE_ALL: of every table)
 * whose cookie equals cookie in the bits of cookieMask (mask 0: every flow).
 * *deleted (may be NULL) receives how many went. */
int32_t zemtaFlowFlush(uint32_t tableId, uint64_t cookie, uint64_t cookieMask,
                       uint32_t *deleted);

/* ---- groups and buckets ------------------------------------------------- */
#define ZEMTA_GROUP_MAX_REPLACE 1024

int32_t zemtaGroupBucketEntryDelete(uint32_t groupId, uint32_t bucketIndex);
/* Replaces the bucket (groupId, bucketIndex) with *bucket; ZEMTA_E_NOT_FOUND
 * if it does not exist. */
int32_t zemtaGroupBucketEntryModify(zemtaGroupBucketEntry_t *bucket);
/* Replaces all buckets of a group with `count` buckets (each naming groupId)
 * at once: traffic sees the old set or the new one, and on any failure the
 * group is left as it was. At most ZEMTA_GROUP_MAX_REPLACE buckets. */
int32_t zemtaGroupBucketsReplace(uint32_t groupId, const zemtaGroupBucketEntry_t *buckets,
                                 uint32_t count);

/* ---- OAM and tunnels ----------------------------------------------------
 * Add fails with ZEMTA_E_EXISTS for a key in use and ZEMTA_E_DEPENDENCY when
 * the configuration names an entry that does not exist; Modify replaces the
 * configuration of an existing entry (ZEMTA_E_NOT_FOUND otherwise), keeping
 * the references others hold on it; Delete fails with ZEMTA_E_IN_USE while
 * other entries name it. The rules are those of the state file. */
int32_t zemtaOamMegAdd(uint32_t megIndex, const zemtaOamMegConfig_t *config);
int32_t zemtaOamMegModify(uint32_t megIndex, const zemtaOamMegConfig_t *config);
int32_t zemtaOamMegDelete(uint32_t megIndex);
int32_t zemtaOamMepAdd(uint32_t lmepId, const zemtaOamMepConfig_t *config);
int32_t zemtaOamMepModify(uint32_t lmepId, const zemtaOamMepConfig_t *config);
int32_t zemtaOamMepDelete(uint32_t lmepId);
int32_t zemtaOamMipAdd(uint32_t localMpId, const zemtaOamMipConfig_t *config);
int32_t zemtaOamMipModify(uint32_t localMpId, const zemtaOamMipConfig_t *config);
int32_t zemtaOamMipDelete(uint32_t localMpId);
int32_t zemtaOamRemoteMpAdd(uint32_t rmpId, const zemtaOamRemoteMpConfig_t *config);
int32_t zemtaOamRemoteMpModify(uint32_t rmpId, const zemtaOamRemoteMpConfig_t *config);
int32_t zemtaOamRemoteMpDelete(uint32_t rmpId);
int32_t zemtaOamMLPGroupAdd(uint32_t mlpIndex, const zemtaOamMlpGroupConfig_t *config);
int32_t zemtaOamMLPGroupModify(uint32_t mlpIndex, const zemtaOamMlpGroupConfig_t *config);
int32_t zemtaOamMLPGroupDelete(uint32_t mlpIndex);
int32_t zemtaOamMepProtectionAdd(uint32_t mlpIndex, uint32_t lmepId);
int32_t zemtaOamMepProtectionDelete(uint32_t mlpIndex, uint32_t lmepId);

int32_t zemtaTunnelTenantAdd(uint32_t tunnelId, const zemtaTunnelTenantConfig_t *config);
int32_t zemtaTunnelTenantModify(uint32_t tunnelId, const zemtaTunnelTenantConfig_t *config);
int32_t zemtaTunnelTenantDelete(uint32_t tunnelId);
int32_t zemtaTunnelPortAdd(uint32_t portId, const zemtaTunnelPortConfig_t *config);
int32_t zemtaTunnelPortModify(uint32_t portId, const zemtaTunnelPortConfig_t *config);
int32_t zemtaTunnelPortDelete(uint32_t portId);
int32_t zemtaTunnelPortTenantAdd(uint32_t portId, uint32_t tenantId);
int32_t zemtaTunnelPortTenantDelete(uint32_t portId, uint32_t tenantId);
int32_t zemtaTunnelNextHopAdd(uint32_t nextHopId, const zemtaTunnelNextHopConfig_t *config);
int32_t zemtaTunnelNextHopModify(uint32_t nextHopId, const zemtaTunnelNextHopConfig_t *config);
int32_t zemtaTunnelNextHopDelete(uint32_t nextHopId);
int32_t zemtaTunnelEcmpNextHopGroupAdd(uint32_t groupId,
                                       const zemtaTunnelEcmpGroupConfig_t *config);
int32_t zemtaTunnelEcmpNextHopGroupModify(uint32_t groupId,
                                          const zemtaTunnelEcmpGroupConfig_t *config);
int32_t zemtaTunnelEcmpNextHopGroupDelete(uint32_t groupId);
int32_t zemtaTunnelEcmpNextHopGroupMemberAdd(uint32_t groupId, uint32_t nextHopId);
int32_t zemtaTunnelEcmpNextHopGroupMemberDelete(uint32_t groupId, uint32_t nextHopId);

/* ---- ports -------------------------------------------------------------- */
typedef struct {
  uint32_t portNum;         /* 0 */
  uint32_t state;           /* 4: ZEMTA_PORT_STATE_* */
  uint64_t rxPackets;       /* 8 */
  uint64_t rxBytes;         /* 16 */
  uint64_t txPackets;       /* 24 */
  uint64_t txBytes;         /* 32 */
  uint64_t rxDrops;         /* 40 */
  uint64_t txDrops;         /* 48 */
  uint32_t reserved[4];     /* 56 */
} zemtaPortInfo_t;

/* A physical port's state and counters (Get/NextGet over port numbers). */
int32_t zemtaPortInfoGet(uint32_t portNum, zemtaPortInfo_t *info);
int32_t zemtaPortNextGet(uint32_t portNum, uint32_t *nextPortNum);

/* ---- what the tunnel ports carried ---------------------------------------- */
typedef struct {
  uint64_t rxFrames;        /* 0: tenant frames taken in (decapsulated, or off the access port) */
  uint64_t rxBytes;         /* 8: their bytes, without outer headers */
  uint64_t txFrames;        /* 16: tenant frames sent (encapsulated, or onto the access port) */
  uint64_t txBytes;         /* 24 */
  uint64_t rxDrops;         /* 32: frames for the port dropped on the way in */
  uint64_t txDrops;         /* 40: frames dropped on the way out (too big, ...) */
  uint32_t reserved[4];     /* 48 */
} zemtaTunnelPortStats_t;

/* The counters of a tunnel port since it was added (zemta-pipeline(7),
 * TUNNELS); ZEMTA_E_NOT_FOUND for no such port. */
int32_t zemtaTunnelPortStatsGet(uint32_t portId, zemtaTunnelPortStats_t *stats);

/* ---- table-change events ------------------------------------------------ */
#define ZEMTA_CHANGE_ADD 1u
#define ZEMTA_CHANGE_MODIFY 2u
#define ZEMTA_CHANGE_DELETE 3u

typedef enum {
  ZEMTA_OBJECT_FLOW = 1,        /* key: table ID; flow: the flow */
  ZEMTA_OBJECT_GROUP = 2,       /* key: group ID */
  ZEMTA_OBJECT_BUCKET = 3,      /* key: group ID, subKey: bucket index */
  ZEMTA_OBJECT_OAM_MEG = 4,
  ZEMTA_OBJECT_OAM_MEP = 5,
  ZEMTA_OBJECT_OAM_MIP = 6,
  ZEMTA_OBJECT_OAM_RMP = 7,
  ZEMTA_OBJECT_OAM_MLP = 8,
  ZEMTA_OBJECT_OAM_MLP_MEMBER = 9,   /* key: MLP group, subKey: local MEP */
  ZEMTA_OBJECT_TUNNEL_TENANT = 10,
  ZEMTA_OBJECT_TUNNEL_PORT = 11,
  ZEMTA_OBJECT_TUNNEL_PORT_TENANT = 12, /* key: port, subKey: tenant */
  ZEMTA_OBJECT_TUNNEL_NEXT_HOP = 13,
  ZEMTA_OBJECT_TUNNEL_ECMP = 14,
  ZEMTA_OBJECT_TUNNEL_ECMP_MEMBER = 15, /* key: group, subKey: next hop */
  ZEMTA_OBJECT_STATE = 16,      /* every table replaced by a state file */
  ZEMTA_OBJECT_PORT = 17,       /* key: port number, subKey: ZEMTA_PORT_BINDING_* */
  ZEMTA_OBJECT_FLOW_TABLE = 18, /* key: table ID, subKey: its miss rule now */
  ZEMTA_OBJECT_VLAN = 19,       /* key: VLAN ID (0: the switch's limit) */
  ZEMTA_OBJECT_MAX = 19
} zemtaObjectType_t;

#define ZEMTA_CLIENT_NAME_MAX 64

typedef struct {
  uint32_t change;          /* 0: ZEMTA_CHANGE_* */
  uint32_t object;          /* 4: zemtaObjectType_t */
  uint32_t key;             /* 8 */
  uint32_t subKey;          /* 12 */
  uint32_t count;           /* 16: entries the change covers (flush: how many) */
  int32_t clientPid;        /* 20: who made the change */
  uint32_t clientId;        /* 24 */
  char clientName[ZEMTA_CLIENT_NAME_MAX]; /* 28: NUL-terminated */
  uint32_t reserved;        /* 92 */
  zemtaFlowEntry_t flow;    /* 96: ZEMTA_OBJECT_FLOW: the flow as it is now
                               (as it was, for a delete); a flush leaves it 0 */
} zemtaTableEvent_t;

/* Asks for (enable 1) or stops (0) table-change events for this client; they
 * are queued and announced on the event channel like flow and port events,
 * so the client binds that channel (zemtaClientEventSockBind) first. After a
 * lost connection the library asks again for the client when it registers
 * and binds the event channel anew. */
int32_t zemtaTableEventSubscribe(uint32_t enable);
/* The oldest queued table-change event; ZEMTA_E_EMPTY when none is left. */
int32_t zemtaTableEventNextGet(zemtaTableEvent_t *event);
/* Declares (enable 1) that this client only watches aged-flow events and
 * never deletes the flows they report, or (0, the default) that it does.
 * An aged flow stays in its table for the clients that delete what they are
 * told; when a flow ages while only watching clients (or none) are
 * subscribed, the server removes it itself, and the watchers still get its
 * event. Watching thus never keeps flows from ageing out. Kept across a
 * lost connection like the subscriptions. */
int32_t zemtaFlowEventWatchOnly(uint32_t enable);

/* ---- the diagnostic shell, its output returned --------------------------- */
/* Runs one shell command like zemtaNeshCommand, but returns its output
 * instead of writing it to the server's log: output->pstart receives the
 * lines (each ending in "\n"), NUL-terminated, at most output->size bytes;
 * output->size is set to the length of the whole output. The call returns 0
 * when the command ran (ZEMTA_E_FULL if its output was cut) and puts the
 * command's own status in *commandStatus. */
int32_t zemtaNeshCommandOutput(zemtaBuffDesc_t command, zemtaBuffDesc_t *output,
                               int32_t *commandStatus);

/* ---- state -------------------------------------------------------------- */
/* Writes the running tables (ports, flow tables, flows, groups, OAM, tunnels)
 * as a state file that zemtad --state loads back to the same tables. With a
 * path, this process creates or replaces that file (through a temporary file
 * in the same folder, so a reader never sees half of it; the temporary file
 * is created afresh under an unforeseeable name and never through a link,
 * and a failure to write leaves errno set to the system's reason); without one, the
 * text goes to buffer->pstart, NUL-terminated, and buffer->size is set to the
 * whole text's length (ZEMTA_E_FULL if it was cut). */
int32_t zemtaStateSave(const char *path, zemtaBuffDesc_t *buffer);
/* Replaces the running tables with those of a state file's text, as one
 * change: the whole file applies or nothing changes. Its debug and fault
 * settings are checked but not applied. On failure, error (may be NULL)
 * receives the reason as the server's state loader words it. */
int32_t zemtaStateApply(const char *text, size_t length, zemtaBuffDesc_t *error);

/* ---- frames copied to the CPU ------------------------------------------- */
/* A frame that a flow's copy-to-CPU action (or a table miss rule that sends
 * to the CPU) handed to the clients with a packet channel. The server copies
 * each such frame to every client that bound one (zemtaClientPktSockBind),
 * cut to its first ZEMTA_PACKET_IN_MAX_BYTES bytes; it never waits for a
 * client: at most ZEMTA_PACKET_IN_QUEUE frames wait for one that does not
 * read (beyond what its socket holds), and further frames are dropped for it
 * and counted (the shell's "show clients"). */
#define ZEMTA_PACKET_IN_MAX_BYTES 2048u
#define ZEMTA_PACKET_IN_QUEUE 64u
#define ZEMTA_PACKET_IN_ACTION 1u   /* a copy-to-CPU action */
#define ZEMTA_PACKET_IN_MISS 2u     /* a table's miss rule */

typedef struct {
  uint32_t portNum;         /* 0: the port the frame came in at */
  uint32_t tableId;         /* 4: the table whose flow (or miss) sent it */
  uint32_t reason;          /* 8: ZEMTA_PACKET_IN_* */
  uint32_t length;          /* 12: the frame's whole length, as it stood */
  uint32_t capturedLength;  /* 16: bytes delivered (at most the cap) */
  uint32_t dropped;         /* 20: frames dropped for this client since the
                               one it received before this one */
  uint64_t timestampNs;     /* 24: server's real time (ns since 1970) */
  uint32_t reserved[4];     /* 32 */
} zemtaPacketIn_t;

/* Takes the oldest frame waiting on this client's packet channel: fills
 * *info, writes capturedLength bytes to frame->pstart and sets frame->size to
 * that count. Waits at most timeoutMs milliseconds for one (0: do not wait;
 * negative: no limit). Returns 0 with a frame; ZEMTA_E_TIMEOUT when none came;
 * ZEMTA_E_FULL when frame->size is smaller than the frame: *info is filled,
 * frame->size is set to the size needed and the frame stays queued for the
 * next call; ZEMTA_E_NOT_BOUND before zemtaClientPktSockBind; ZEMTA_E_RPC at
 * once when the server closed the channel (a later call reconnects, registers
 * again and binds the channel anew, as with zemtaEventReceive). */
int32_t zemtaPacketReceive(zemtaPacketIn_t *info, zemtaBuffDesc_t *frame, int32_t timeoutMs);

/* ---- frames sent from a client -------------------------------------------
 * A frame goes out of port portNum as it is, seen by no table; or, with
 * ZEMTA_PACKET_SEND_PIPELINE, into the pipeline as if it had arrived at
 * portNum (tables, groups, counters and copies to the CPU as for any frame
 * received there). Sending, like receiving, takes the packet channel:
 * ZEMTA_E_NOT_BOUND before zemtaClientPktSockBind. ZEMTA_E_NOT_FOUND for no
 * such port, ZEMTA_E_PORT_DOWN while its link is down, ZEMTA_E_FRAME_SIZE
 * for a frame shorter than an Ethernet header (14 bytes) or longer than
 * ZEMTA_PACKET_SEND_MAX_BYTES or than the port's interface carries (out of
 * a port), ZEMTA_E_PARAM for unknown flags. Frames are given without FCS. */
#define ZEMTA_PACKET_SEND_PIPELINE 0x1u
#define ZEMTA_PACKET_SEND_MAX_BYTES 9216u

int32_t zemtaPacketSend(uint32_t portNum, uint32_t flags, const uint8_t *frame, uint32_t length);
/* Sends count frames (frames[i].size bytes at frames[i].pstart), in order,
 * the same way: as many go in one call as fit, so that a stream of small
 * frames costs a call per hundreds of them. Every frame of a call is
 * checked before any of it leaves; on a failure, *sent (may be NULL) says
 * how many left before the call that failed. ZEMTA_E_LIMIT when the port's
 * transmit ring had no room: frames before the one refused have left. */
int32_t zemtaPacketSendBatch(uint32_t portNum, uint32_t flags, const zemtaBuffDesc_t *frames,
                             uint32_t count, uint32_t *sent);

/* ---- ports added and deleted at run time ---------------------------------
 * A port is virtual (no wire: what it sends is counted and goes nowhere),
 * bound to an existing host interface, or bound to a TAP device that zemtad
 * creates and removes. */
#define ZEMTA_PORT_BINDING_VIRTUAL 0u
#define ZEMTA_PORT_BINDING_INTERFACE 1u
#define ZEMTA_PORT_BINDING_TAP 2u
#define ZEMTA_PORT_NAME_MAX 16          /* a host interface name, NUL included */
#define ZEMTA_PORT_BINDING_ATTACHED 0x1u /* flags: the interface is there and in use */

typedef struct {
  uint32_t portNum;         /* 0 */
  uint32_t kind;            /* 4: ZEMTA_PORT_BINDING_* */
  char name[ZEMTA_PORT_NAME_MAX]; /* 8: interface or TAP device, "" when virtual */
  uint32_t flags;           /* 24: ZEMTA_PORT_BINDING_ATTACHED */
  uint32_t ifIndex;         /* 28: the host's index of the interface; 0 while absent */
  uint32_t reserved[2];     /* 32 */
} zemtaPortBinding_t;

/* Adds port portNum (1 to 65535), virtual or bound to the interface or TAP
 * device `name`; the port carries frames, in promiscuous mode, as soon as the
 * call returns, its link following the interface's. A virtual port that
 * exists already (the default switch's ports 1 to 32) is bound in place,
 * keeping its counters and the entries that name it. ZEMTA_E_EXISTS for a
 * port that exists (bound, or kind virtual), ZEMTA_E_IN_USE for a name
 * another port is bound to, ZEMTA_E_NOT_FOUND for an interface the host
 * lacks, ZEMTA_E_PARAM for a bad number, kind or name (empty, or longer than
 * ZEMTA_PORT_NAME_MAX - 1), ZEMTA_E_PRIVILEGE when zemtad lacks CAP_NET_RAW
 * (interface) or CAP_NET_ADMIN (TAP), ZEMTA_E_UNAVAIL when it has no data
 * path. On failure, reason (may be NULL) receives the server's explanation. */
int32_t zemtaPortAdd(uint32_t portNum, uint32_t kind, const char *name, zemtaBuffDesc_t *reason);
/* Deletes a port: its interface is let go, its TAP device removed.
 * ZEMTA_E_IN_USE while a group, bucket, flow output action or tunnel entry
 * names it (a saved state must load back), with the first such entry in
 * reason; ZEMTA_E_NOT_FOUND for no such port. */
int32_t zemtaPortDelete(uint32_t portNum, zemtaBuffDesc_t *reason);
/* What a port is bound to. */
int32_t zemtaPortBindingGet(uint32_t portNum, zemtaPortBinding_t *binding);

/* ---- OAM at work: state, events, loopback ---------------------------------
 * What the MEPs see of their remote MEPs (zemta-pipeline(7) tells how CCMs
 * are sent and checked). Defects are bits: */
#define ZEMTA_OAM_DEFECT_LOC 0x01u          /* a remote MEP was not heard for 3.5 intervals */
#define ZEMTA_OAM_DEFECT_RDI 0x02u          /* a remote MEP sends RDI */
#define ZEMTA_OAM_DEFECT_XCON_MAID 0x04u    /* a CCM at the MEP's level with another MAID */
#define ZEMTA_OAM_DEFECT_XCON_LEVEL 0x08u   /* a CCM below the MEP's level */
#define ZEMTA_OAM_DEFECT_UNKNOWN_MEP 0x10u  /* a CCM from a MEP ID not among its remote MPs */
#define ZEMTA_OAM_DEFECT_INTERVAL 0x20u     /* a CCM with another interval */

#define ZEMTA_OAM_MEP_SENDING 0x1u          /* flags: the MEP sends CCMs */
#define ZEMTA_OAM_MEP_RDI 0x2u              /* flags: its CCMs carry RDI */

typedef struct {
  uint32_t defects;         /* 0: ZEMTA_OAM_DEFECT_* now present */
  uint32_t flags;           /* 4: ZEMTA_OAM_MEP_* */
  uint64_t ccmsSent;        /* 8 */
  uint64_t ccmsReceived;    /* 16: CCMs at its level, whatever their fate */
  uint64_t sequenceErrors;  /* 24: over its remote MEPs */
  uint64_t crossConnectCcms;/* 32: CCMs with a wrong MAID or level */
  uint64_t errorCcms;       /* 40: CCMs with an unknown MEP ID or wrong interval */
  uint64_t lbrsSent;        /* 48: loopback messages answered */
  uint64_t lbrsReceived;    /* 56: replies to its own loopback messages */
  uint32_t reserved[4];     /* 64 */
} zemtaOamMepState_t;

#define ZEMTA_OAM_RMP_WAITING 0u  /* not heard since its MEP started */
#define ZEMTA_OAM_RMP_UP 1u
#define ZEMTA_OAM_RMP_LOST 2u     /* not heard for 3.5 intervals */

typedef struct {
  uint32_t state;           /* 0: ZEMTA_OAM_RMP_* */
  uint32_t rdi;             /* 4: its last CCM carried RDI */
  uint64_t lastHeardMs;     /* 8: server time of its last CCM; 0 never */
  uint64_t nowMs;           /* 16: server time of this answer */
  uint64_t ccmsReceived;    /* 24 */
  uint64_t sequenceErrors;  /* 32 */
  uint32_t lastSequence;    /* 40 */
  uint8_t macAddr[6];       /* 44: source of its last CCM */
  uint8_t reserved0[2];     /* 50 */
  uint32_t reserved[4];     /* 52 */
} zemtaOamRemoteMpState_t;

/* The state of a MEP or remote MP. ZEMTA_E_NOT_FOUND for no such entry. */
int32_t zemtaOamMepStateGet(uint32_t lmepId, zemtaOamMepState_t *state);
int32_t zemtaOamRemoteMpStateGet(uint32_t rmpId, zemtaOamRemoteMpState_t *state);

#define ZEMTA_OAM_EVENT_RAISED 1u   /* a defect appeared */
#define ZEMTA_OAM_EVENT_CLEARED 2u  /* a defect went away */
#define ZEMTA_OAM_EVENT_SWITCH 3u   /* a protection group changed its active member */

typedef struct {
  uint32_t kind;            /* 0: ZEMTA_OAM_EVENT_* */
  uint32_t lmepId;          /* 4: the MEP (a switch: the member now active) */
  uint32_t rmpId;           /* 8: the remote MP the defect is about; 0 for the MEP's own */
  uint32_t defect;          /* 12: one ZEMTA_OAM_DEFECT_* bit */
  uint32_t mlpIndex;        /* 16: a switch: the group */
  uint32_t previousLmepId;  /* 20: a switch: the member active before */
  uint16_t remoteMepId;     /* 24: the MEP ID the defect is about, if any */
  uint16_t reserved0;       /* 26 */
  uint32_t reserved1;       /* 28 */
  uint64_t timeMs;          /* 32: server time */
  uint32_t reserved[4];     /* 40 */
} zemtaOamEvent_t;

/* Asks for (enable 1) or stops (0) OAM events for this client, announced on
 * its event channel like table-change events (bind it first); a client that
 * never asks never receives one. Asked again after a lost connection, as
 * zemtaTableEventSubscribe is. */
int32_t zemtaOamEventSubscribe(uint32_t enable);
/* The oldest queued OAM event; ZEMTA_E_EMPTY when none is left. */
int32_t zemtaOamEventNextGet(zemtaOamEvent_t *event);

/* Sends one loopback message from MEP lmepId to targetMac (in its MEG's VLAN,
 * at its level); *transactionId receives its transaction ID. ZEMTA_E_UNAVAIL
 * when it could not leave (port down, a port without an interface, no data
 * path). */
int32_t zemtaOamLoopbackSend(uint32_t lmepId, const uint8_t targetMac[6], uint32_t *transactionId);
/* The round trip of that message's reply in microseconds (server clock);
 * ZEMTA_E_EMPTY while no reply came, ZEMTA_E_NOT_FOUND for a transaction the
 * MEP no longer remembers (it keeps the last 64). */
int32_t zemtaOamLoopbackReplyGet(uint32_t lmepId, uint32_t transactionId, uint32_t *rttUs);
/* ---- what a table does with a frame that no flow matches -----------------
 * Each table has a miss rule of its own (zemta-pipeline(7)): tables 0 and 10
 * drop, 20, 30 and 50 continue at the table after them, 60 and 70 end the
 * pipeline. A miss may instead drop, or copy the frame to the CPU (reason
 * ZEMTA_PACKET_IN_MISS, with the table) and then drop or go on. Continuing
 * is allowed only where the table's own rule continues or ends.
 * ZEMTA_E_UNAVAIL for a table the switch lacks, ZEMTA_E_PARAM for another
 * value or a continue where the table's rule drops. */
#define ZEMTA_TABLE_MISS_DEFAULT 0u      /* set: the table's own rule again */
#define ZEMTA_TABLE_MISS_DROP 1u
#define ZEMTA_TABLE_MISS_CONTINUE 2u
#define ZEMTA_TABLE_MISS_CPU 3u          /* a copy to the CPU, then dropped */
#define ZEMTA_TABLE_MISS_CPU_CONTINUE 4u /* a copy to the CPU, and on */

int32_t zemtaFlowTableMissSet(uint32_t tableId, uint32_t miss);
/* The rule in force (never ZEMTA_TABLE_MISS_DEFAULT). */
int32_t zemtaFlowTableMissGet(uint32_t tableId, uint32_t *miss);

/* ---- the bridge: learning and flooding per VLAN ---------------------------
 * In a VLAN with learning on, a frame whose source MAC table 50 does not
 * send back to its ingress port (no flow, or a learned flow to another
 * port) adds a flow to table 50, or moves the learned one: priority
 * ZEMTA_LEARNED_PRIORITY, the VLAN and the MAC matched exactly, the L2
 * interface group of the VLAN and the ingress port, cookie
 * ZEMTA_FLOW_COOKIE_LEARNED, and the VLAN's idle time. A learned flow that
 * ages goes away by itself. An address a static flow of table 50 names is
 * never learned. A VLAN with a flood group (an L2 multicast group) sends
 * every frame that table 50 misses (unknown destinations, broadcasts) to it,
 * and so never back out of the ingress port. zemta-pipeline(7) has the rest.
 * VLAN 0 stands for the whole switch: its maxLearned is the switch's limit
 * (learning, flood group and idle time stay 0) and its status sums every
 * VLAN's. */
#define ZEMTA_LEARNED_PRIORITY 1u
#define ZEMTA_FLOW_COOKIE_LEARNED 0x4c45000000000000ull
#define ZEMTA_FLOW_COOKIE_LEARNED_MASK 0xffff000000000000ull
#define ZEMTA_VLAN_MAX 4095u

typedef struct {
  uint32_t learning;        /* 0: 0 off, 1 on */
  uint32_t floodGroupId;    /* 4: an L2 multicast group; 0 none */
  uint32_t maxLearned;      /* 8: learned flows in the VLAN at most; 0 no limit */
  uint32_t idleTime;        /* 12: seconds a learned flow lives unused; 0 = 300 */
  uint32_t reserved[4];     /* 16 */
} zemtaVlanConfig_t;

typedef struct {
  uint32_t learnedCount;    /* 0: learned flows in table 50 now */
  uint32_t reserved0;       /* 4 */
  uint64_t learned;         /* 8: flows learned since the start */
  uint64_t moved;           /* 16: learned flows moved to another port */
  uint64_t movesLimited;    /* 24: moves refused, too soon after the last */
  uint64_t notLearned;      /* 32: sources refused: a limit, a full table, no group */
  uint64_t flooded;         /* 40: frames sent to the flood group */
  uint64_t reserved[2];     /* 48 */
} zemtaVlanStatus_t;

/* ZEMTA_E_PARAM for a VLAN above ZEMTA_VLAN_MAX or a bad field,
 * ZEMTA_E_DEPENDENCY for a flood group that does not exist or is not L2
 * multicast. Turning learning off leaves learned flows to age. */
int32_t zemtaVlanConfigSet(uint32_t vlanId, const zemtaVlanConfig_t *config);
/* Every VLAN from 0 to ZEMTA_VLAN_MAX has a configuration (all 0 unless
 * set); either record pointer may be NULL. */
int32_t zemtaVlanConfigGet(uint32_t vlanId, zemtaVlanConfig_t *config, zemtaVlanStatus_t *status);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- layout checks: the tools depend on these offsets ----------------- */
#ifdef __cplusplus
#define ZEMTA_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define ZEMTA_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#define ZEMTA_AT(t, f, o) ZEMTA_STATIC_ASSERT(offsetof(t, f) == (o), #t "." #f)
#define ZEMTA_SIZE(t, s) ZEMTA_STATIC_ASSERT(sizeof(t) == (s), "sizeof " #t)

ZEMTA_SIZE(zemtaBuffDesc_t, 16);
ZEMTA_AT(zemtaBuffDesc_t, pstart, 8);

ZEMTA_SIZE(zemtaFlowEntry_t, 280);
ZEMTA_AT(zemtaFlowEntry_t, vlanId, 8);
ZEMTA_AT(zemtaFlowEntry_t, vlanIdMask, 10);
ZEMTA_AT(zemtaFlowEntry_t, destMac, 20);
ZEMTA_AT(zemtaFlowEntry_t, destMacMask, 26);
ZEMTA_AT(zemtaFlowEntry_t, gotoTableId, 32);
ZEMTA_AT(zemtaFlowEntry_t, groupId, 36);
ZEMTA_AT(zemtaFlowEntry_t, cookie, 96);
ZEMTA_AT(zemtaFlowEntry_t, actions, 108);
ZEMTA_AT(zemtaFlowEntry_t, idleTime, 260);
ZEMTA_AT(zemtaFlowEntry_t, hardTime, 264);
ZEMTA_AT(zemtaFlowTableInfo_t, maxEntries, 4);
ZEMTA_SIZE(zemtaFlowEvent_t, 288);
ZEMTA_AT(zemtaFlowEvent_t, flowMatch, 8);
ZEMTA_SIZE(zemtaPortEvent_t, 12);
ZEMTA_AT(zemtaPortEvent_t, portNum, 4);
ZEMTA_AT(zemtaPortEvent_t, state, 8);

ZEMTA_AT(zemtaGroupStats_t, duration, 4);
ZEMTA_SIZE(zemtaGroupBucketEntry_t, 88);
ZEMTA_AT(zemtaGroupBucketEntry_t, bucketIndex, 4);
ZEMTA_AT(zemtaGroupBucketEntry_t, popVlanTag, 12);

ZEMTA_SIZE(zemtaOamMegConfig_t, 80);
ZEMTA_AT(zemtaOamMegConfig_t, megId, 4);
ZEMTA_AT(zemtaOamMegConfig_t, level, 52);
ZEMTA_AT(zemtaOamMegConfig_t, mgdInstType, 54);
ZEMTA_AT(zemtaOamMegConfig_t, primVid, 56);
ZEMTA_AT(zemtaOamMegConfig_t, mipCreation, 60);
ZEMTA_AT(zemtaOamMegConfig_t, ccmInterval, 64);
ZEMTA_SIZE(zemtaOamMegStatus_t, 4);
ZEMTA_SIZE(zemtaOamMepConfig_t, 48);
ZEMTA_AT(zemtaOamMepConfig_t, mepId, 4);
ZEMTA_AT(zemtaOamMepConfig_t, ifIndex, 8);
ZEMTA_AT(zemtaOamMepConfig_t, direction, 12);
ZEMTA_AT(zemtaOamMepConfig_t, macAddr, 16);
ZEMTA_AT(zemtaOamMepConfig_t, ccmPriority, 24);
ZEMTA_AT(zemtaOamMepConfig_t, mlpRole, 28);
ZEMTA_AT(zemtaOamMepConfig_t, livenessPortId, 32);
ZEMTA_SIZE(zemtaOamMepStatus_t, 16);
ZEMTA_SIZE(zemtaOamMipConfig_t, 32);
ZEMTA_AT(zemtaOamMipConfig_t, ifIndex, 4);
ZEMTA_AT(zemtaOamMipConfig_t, macAddr, 26);
ZEMTA_SIZE(zemtaOamMipStatus_t, 4);
ZEMTA_SIZE(zemtaOamRemoteMpConfig_t, 48);
ZEMTA_AT(zemtaOamRemoteMpConfig_t, kind, 4);
ZEMTA_AT(zemtaOamRemoteMpConfig_t, mepId, 8);
ZEMTA_AT(zemtaOamRemoteMpConfig_t, macAddr, 28);
ZEMTA_SIZE(zemtaOamMlpGroupConfig_t, 16);
ZEMTA_SIZE(zemtaOamMlpGroupStatus_t, 64);
ZEMTA_AT(zemtaOamMlpGroupStatus_t, refCount, 56);

ZEMTA_SIZE(zemtaTunnelTenantConfig_t, 16);
ZEMTA_AT(zemtaTunnelTenantConfig_t, mcastNextHopId, 12);
ZEMTA_AT(zemtaTunnelPortConfig_t, cfg.access.physPort, 8);
ZEMTA_AT(zemtaTunnelPortConfig_t, cfg.access.vlanId, 12);
ZEMTA_AT(zemtaTunnelPortConfig_t, cfg.access.etag, 14);
ZEMTA_AT(zemtaTunnelPortConfig_t, cfg.access.untagged, 16);
ZEMTA_AT(zemtaTunnelPortConfig_t, cfg.access.useEtag, 18);
ZEMTA_AT(zemtaTunnelPortConfig_t, cfg.endpoint.localIp, 12);
ZEMTA_AT(zemtaTunnelPortConfig_t, cfg.endpoint.ttl, 16);
ZEMTA_AT(zemtaTunnelPortConfig_t, cfg.endpoint.ecmp, 20);
ZEMTA_AT(zemtaTunnelPortConfig_t, cfg.endpoint.nextHopId, 24);
ZEMTA_AT(zemtaTunnelPortConfig_t, vxlan.termDestUdpPort, 28);
ZEMTA_AT(zemtaTunnelPortConfig_t, vxlan.useEntropy, 34);
ZEMTA_AT(zemtaTunnelPortStatus_t, tenantCount, 4);
ZEMTA_AT(zemtaTunnelNextHopConfig_t, srcMac, 4);
ZEMTA_AT(zemtaTunnelNextHopConfig_t, dstMac, 10);
ZEMTA_AT(zemtaTunnelNextHopConfig_t, physPort, 16);
ZEMTA_AT(zemtaTunnelNextHopConfig_t, vlanId, 20);
ZEMTA_AT(zemtaTunnelEcmpGroupStatus_t, memberCount, 4);

ZEMTA_SIZE(zemtaTunnelPortStats_t, 64);
ZEMTA_AT(zemtaTunnelPortStats_t, txFrames, 16);
ZEMTA_AT(zemtaTunnelPortStats_t, txDrops, 40);

ZEMTA_SIZE(zemtaPortInfo_t, 72);
ZEMTA_AT(zemtaPortInfo_t, state, 4);
ZEMTA_AT(zemtaPortInfo_t, rxPackets, 8);
ZEMTA_AT(zemtaPortInfo_t, rxBytes, 16);
ZEMTA_AT(zemtaPortInfo_t, txPackets, 24);
ZEMTA_AT(zemtaPortInfo_t, txBytes, 32);
ZEMTA_AT(zemtaPortInfo_t, rxDrops, 40);
ZEMTA_AT(zemtaPortInfo_t, txDrops, 48);
ZEMTA_SIZE(zemtaTableEvent_t, 376);
ZEMTA_AT(zemtaTableEvent_t, key, 8);
ZEMTA_AT(zemtaTableEvent_t, subKey, 12);
ZEMTA_AT(zemtaTableEvent_t, count, 16);
ZEMTA_AT(zemtaTableEvent_t, clientPid, 20);
ZEMTA_AT(zemtaTableEvent_t, clientId, 24);
ZEMTA_AT(zemtaTableEvent_t, clientName, 28);
ZEMTA_AT(zemtaTableEvent_t, flow, 96);
ZEMTA_SIZE(zemtaPacketIn_t, 48);
ZEMTA_AT(zemtaPacketIn_t, tableId, 4);
ZEMTA_AT(zemtaPacketIn_t, reason, 8);
ZEMTA_AT(zemtaPacketIn_t, length, 12);
ZEMTA_AT(zemtaPacketIn_t, capturedLength, 16);
ZEMTA_AT(zemtaPacketIn_t, dropped, 20);
ZEMTA_AT(zemtaPacketIn_t, timestampNs, 24);

ZEMTA_SIZE(zemtaVlanConfig_t, 32);
ZEMTA_AT(zemtaVlanConfig_t, idleTime, 12);
ZEMTA_SIZE(zemtaVlanStatus_t, 64);
ZEMTA_AT(zemtaVlanStatus_t, learned, 8);
ZEMTA_AT(zemtaVlanStatus_t, flooded, 40);

ZEMTA_SIZE(zemtaPortBinding_t, 40);
ZEMTA_AT(zemtaPortBinding_t, kind, 4);
ZEMTA_AT(zemtaPortBinding_t, name, 8);
ZEMTA_AT(zemtaPortBinding_t, flags, 24);
ZEMTA_AT(zemtaPortBinding_t, ifIndex, 28);

ZEMTA_SIZE(zemtaOamMepState_t, 80);
ZEMTA_AT(zemtaOamMepState_t, ccmsSent, 8);
ZEMTA_AT(zemtaOamMepState_t, lbrsReceived, 56);
ZEMTA_SIZE(zemtaOamRemoteMpState_t, 72);
ZEMTA_AT(zemtaOamRemoteMpState_t, lastHeardMs, 8);
ZEMTA_AT(zemtaOamRemoteMpState_t, macAddr, 44);
ZEMTA_SIZE(zemtaOamEvent_t, 56);
ZEMTA_AT(zemtaOamEvent_t, remoteMepId, 24);
ZEMTA_AT(zemtaOamEvent_t, timeMs, 32);

#undef ZEMTA_AT
#undef ZEMTA_SIZE

#endif /* ZEMTA_API_H */
