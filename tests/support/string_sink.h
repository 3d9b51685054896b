#pragma once
// A template sink that keeps all that it is given, for tests of the template engine.

#include <string>
#include <string_view>

#include "web/template/sink.h"

namespace testing_support {

class StringSink : public web::tmpl::Sink {
public:
    web::Error write(std::string_view bytes) override {
        out.append(bytes);
        ++writes;
        return {};
    }

    std::string out; ///< everything written, in order
    int writes = 0;  ///< the number of write calls
};

} // namespace testing_support
