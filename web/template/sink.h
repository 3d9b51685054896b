#pragma once
// Where an execution writes its output, piece by piece as it is produced.

#include <string_view>

#include "web/base/error.h"

namespace web::tmpl {

class Sink {
public:
    virtual ~Sink() = default;
    /// Writes the bytes; a failure ends the execution, which returns this error unchanged.
    virtual Error write(std::string_view bytes) = 0;
};

} // namespace web::tmpl
