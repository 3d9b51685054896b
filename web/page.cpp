/*
 * Installs a page renderer at start-up and runs templates for HTML answers. A renderer's make_html
 * only bundles set, name and data into an HtmlAnswer; the template runs later, in produce(), and
 * its output passes through AnswerSink to the writer without being collected first.
 */
#include "web/page.h"

#include "web/base/panic.h"
#include "web/run_mode.h"

namespace web {

namespace {

// Passes the output of an execution straight to the answer writer.
class AnswerSink final : public tmpl::Sink {
public:
    explicit AnswerSink(AnswerWriter& w) : w_(w) {}
    Error write(std::string_view bytes) override { return w_.write(bytes).err; }

private:
    AnswerWriter& w_;
};

} // namespace

HtmlAnswer::HtmlAnswer(std::shared_ptr<tmpl::Set> set, std::string name, tmpl::Value data)
    : set_(std::move(set)), name_(std::move(name)), data_(std::move(data)) {}

Error HtmlAnswer::produce(AnswerWriter& w) {
    // Placed before the template runs, because a header has to precede the body bytes.
    place_content_type(w.header(), content_type());
    AnswerSink sink(w);
    // Output written before a template error is not taken back; the error is returned to the
    // caller.
    return set_->execute(sink, name_, data_);
}

std::unique_ptr<BodyKind> FixedPageRenderer::make_html(std::string_view name, const DataMap& data) {
    return std::make_unique<HtmlAnswer>(set_, std::string(name), tmpl::from_data_map(data));
}

std::unique_ptr<BodyKind> ReloadingPageRenderer::make_html(std::string_view name, const DataMap& data) {
    // Each answer owns a freshly parsed set, so a later parse does not affect it.
    tmpl::SetResult parsed = tmpl::parse_files(pattern_, delims_);
    if (parsed.err)
        panic(parsed.err);
    return std::make_unique<HtmlAnswer>(std::move(parsed.set), std::string(name), tmpl::from_data_map(data));
}

void load_html_glob(Server& server, std::string_view pattern) {
    tmpl::Delims delims;
    // Parsed in debug mode too, so a bad template stops start-up there; that set then serves only
    // for the list of names.
    tmpl::SetResult parsed = tmpl::parse_files(pattern, delims);
    if (parsed.err)
        panic(parsed.err);
    if (is_debug()) {
        std::vector<std::string> names = parsed.set->names();
        std::string list;
        for (const auto& n : names)
            list.append("\t- ").append(n).append("\n");
        debug_print("Loaded HTML Templates (%d): \n%s\n", static_cast<int>(names.size()), list.c_str());
        server.set_page_renderer(std::make_unique<ReloadingPageRenderer>(std::string(pattern), delims));
        return;
    }
    server.set_page_renderer(std::make_unique<FixedPageRenderer>(std::move(parsed.set)));
}

} // namespace web
