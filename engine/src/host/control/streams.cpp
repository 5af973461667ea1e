// The stream requests go to the stream table's handlers.
#include "host/control/context.h"
#include "host/streams/requests.h"

namespace nolt {

ControlResult handle_stream_message(ControlContext& context) {
    return handle_stream_request(context.host, context.state, context.session_owner,
                                 context.control);
}

} // namespace nolt
