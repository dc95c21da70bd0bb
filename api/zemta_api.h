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
  ZEMTA_E_RPC = -20,           /* the server does not answer */
  ZEMTA_E_FULL = -24,          /* a decode text did not fit and was cut */
  ZEMTA_E_EMPTY = -25          /* no event pending */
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

#undef ZEMTA_AT
#undef ZEMTA_SIZE

#endif /* ZEMTA_API_H */
