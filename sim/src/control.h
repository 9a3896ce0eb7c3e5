// The scripting endpoints of the simulated platform, for a test that runs vantorel-sim as a
// separate process: the same switches as Platform's C++ API, as small JSON requests under /__sim/
// on the platform's own port. They are answered only when PlatformOptions::control_endpoint is on,
// and are never recorded.
//
//   GET    /__sim/requests        recorded requests: [{"sequence","method","target","headers":[[name,value],...],"body","upgrade"}]
//   DELETE /__sim/requests        forget the recording (requests and client messages)
//   GET    /__sim/messages        client push messages: [{"sequence","trackingId","text"}]
//   GET    /__sim/connections     {"count":n,"trackingIds":[...]}
//   GET    /__sim/orders          every order and its current version: [{"account","orderId","version","status"}]
//   POST   /__sim/rules           add a rule: {"method","path","times","delayMs","drop",
//                                   "answer":{"status","headers":[[name,value],...],"body"}}
//   DELETE /__sim/rules           remove every rule
//   POST   /__sim/login           {"refuse":true|false}
//   POST   /__sim/csrf            {"meta":true|false}
//   POST   /__sim/burst           {"mode":"full"|"no-accounts"|"silent"}
//   POST   /__sim/push/raw        the body is sent as one frame, exactly
//   POST   /__sim/push/envelope   the body (an envelope) is framed and sent
//   POST   /__sim/push/close      a Close frame;  /__sim/push/drop: the TCP connection is cut
//   POST   /__sim/push/ping       a ping with the body as payload
//   POST   /__sim/quote           {"symbol","bid","ask","last"} (each price optional)
//   POST   /__sim/walk            {"rate"}: quote updates per second; answers {"rate","symbols"}
//   POST   /__sim/tape            {"depthRate","printRate"} (each optional): book changes and prints
//                                   per second per watched symbol; answers both rates in force
//
// Thread safety: called on the platform's thread; uses only Platform's thread-safe members.
#pragma once

#include "server.h"

namespace vantorel::sim {

class Platform;

WireResponse handle_control(Platform& platform, const WireRequest& request);

}  // namespace vantorel::sim
