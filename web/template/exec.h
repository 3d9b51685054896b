#pragma once
// The executor: runs an escaped template over data and writes its output into a sink as it goes,
// with no buffer for the whole output. Escaped trees are read-only, so executions may run in
// parallel over one set.

#include "web/base/error.h"
#include "web/template/namespace.h"
#include "web/template/sink.h"
#include "web/template/value.h"

namespace web::tmpl {

/// Deepest nesting of {{template}} calls in one execution.
inline constexpr int max_exec_depth = 100;
/// Deepest nesting of calls and control structures together, across all calls; it keeps an
/// execution well inside a connection thread's stack.
inline constexpr int max_exec_nesting = 1000;

/// Runs the template with dot and "$" set to data. Returns the first failure: an execution error
/// ("template: NAME:LINE: executing \"NAME\" at <NODE>: message") or the sink's own write error.
/// What was written before the failure stays written.
Error execute(const Template& t, const Value& data, Sink& out);

} // namespace web::tmpl
