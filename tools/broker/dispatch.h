#ifndef QEL_TOOLS_BROKER_DISPATCH_H
#define QEL_TOOLS_BROKER_DISPATCH_H

#include <atomic>
#include <string>
#include <vector>

#include <torvel/qel/halvex.h>

#include "broker/canned_replies.h"
#include "broker/options.h"
#include "broker/routes.h"
#include "broker/traffic_record.h"

namespace qelbroker {

// Who answers a session's request, in this order: the request's route, its
// canned reply, the broker's own commands (Echo, WhoAmI), else a 404. A
// malformed request is refused (400) before any of them. Shared by every
// session; set up once by open, then read only (the record takes its own
// lock).
class Dispatcher {
public:
    // Reads the --replies file and opens the --record file that `options`
    // name. False with `error` set when either fails.
    bool open(const BrokerOptions& options, std::string& error);

    int routeTimeoutMs() const { return timeoutMs; }

    // The reply frame to the request frame `frame` (`frames`: how many
    // frames the message had) of session `session`, whose client is
    // `client`. `links` and `stop` are the session's.
    std::string answer(const std::string& frame, int frames, int session,
        const Torvel::Qel::Halvex::ConnectionDetails& client, RouteLinks& links,
        const std::atomic<bool>& stop);

private:
    // The reply of `route`'s server (`passed` true: its frame goes to the
    // client as it is), or a failure naming the route.
    Torvel::Qel::Halvex::Result routeReply(const Route& route, const Torvel::Qel::Halvex::Result& request,
        const Forwarded& forwarded, bool& passed) const;

    std::vector<Route> routes;
    int timeoutMs = 10000;
    CannedReplies cannedReplies;
    TrafficRecord record;
};

} // namespace qelbroker

#endif
