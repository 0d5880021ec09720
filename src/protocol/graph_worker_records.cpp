/*
 * Passes the probe's text to the generic JSON reader, steered by the record's field table.
 */
#include "protocol/graph_worker_records.hpp"

namespace node::protocol {

core::Result<GraphWorkerCapabilities> read_graph_worker_capabilities(std::string_view output) {
    return json::read_text<GraphWorkerCapabilities>(output);
}

}  // namespace node::protocol
