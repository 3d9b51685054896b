// Template texts: parsing, escaping and executing every template of the set with empty data never
// crash and always end. Input: the text of one template file.
//
// Largest meaningful input: the page template is the site's own file of a few KiB; 64 KiB leaves room for
// deep nesting and long texts.
//
// max_len: 65536
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/template/template.h"

namespace {

// Keeps at most a bounded amount of output, so a template that prints without end stops.
class BoundedSink : public web::tmpl::Sink {
public:
    web::Error write(std::string_view bytes) override {
        written_ += bytes.size();
        if (written_ > (1u << 20))
            return web::Error("output limit");
        return {};
    }

private:
    std::size_t written_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    web::tmpl::Set set;
    if (set.parse("index.html", text))
        return 0;
    for (const std::string& name : set.names()) {
        BoundedSink sink;
        (void)set.execute(sink, name, web::tmpl::Value(web::tmpl::ValueMap{}));
        (void)set.tree_string(name);
    }
    return 0;
}
