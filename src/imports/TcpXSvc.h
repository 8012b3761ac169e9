// The TCP proxy service TcpXSvc.dll of the KPX engine: carries one TCP connection per session through the gateway,
// which relays it to the port that the client names. The client hands the service's load entry to the engine
// (pfnKPXLoadService); the engine loads the service with its own host table and gives the client the service's
// entry point, through which the client receives the TCP proxy table.
//
// Like the engine, the service owns no socket and no thread: it sends through the engine and is handed the channel
// frames that the engine reads, from inside KPXDataArrived. Data comes to the client in fresh buffers of at most
// 1500 bytes; a buffer given to TcpProxySendDataV2 is always released, sent or not.
#pragma once

#include <cstdint>

#include "imports/KpxCore.h"

#if defined(TCPXSVC_BUILDING)
#define TCPXSVC_API extern "C" __declspec(dllexport)
#else
#define TCPXSVC_API extern "C" __declspec(dllimport)
#endif

// What the engine offers the service for a session.
struct TcpXHost {
    std::uint32_t size;  // sizeof(TcpXHost)
    // Sends one channel frame of the session's reliable stream; kept until the gateway acknowledges it.
    KpxStatusCode (*SendFrame)(void* session, std::uint8_t type, const std::uint8_t* payload, std::uint32_t length);
    // The client's buffers and session callbacks, for delivering data.
    const KpxSessionCallbacks* (*Callbacks)();
    // A word of the session that belongs to the service (its connection); null until set.
    void** (*ServiceWord)(void* session);
};

// What the service offers the engine.
struct TcpXService {
    std::uint32_t size;  // sizeof(TcpXService)
    // A channel frame arrived for the session; the result becomes KPXDataArrived's status when negative.
    KpxStatusCode (*OnFrame)(void* session, std::uint8_t type, const std::uint8_t* payload, std::uint32_t length);
    // The session ended: its connection, if any, is closed and forgotten.
    void (*OnSessionEnded)(void* session);
    // The client's entry: takes the connection callbacks, gives the TCP proxy table.
    pfnTcpProxyServiceEntryPointForUP entryPoint;
};

// Loads the service for the engine that offers `host`.
TCPXSVC_API KpxStatusCode TcpProxyServiceLoad(const TcpXHost* host, const TcpXService** service);
