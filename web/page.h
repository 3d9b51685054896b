#pragma once
// Page templates for the web server: loading them by file pattern at start-up, the page renderer
// that the page answer asks for each HTML answer, and the HTML body kind.

#include <memory>
#include <string>
#include <string_view>

#include "web/base/error.h"
#include "web/base/json.h"
#include "web/context.h"
#include "web/server.h"
#include "web/template/template.h"

namespace web {

/// Parses a template set from the files that the pattern matches, with the delimiters "{{" and
/// "}}" and no functions of its own, and sets the server's page renderer: in debug run mode one
/// that parses the files again for every answer (after printing the template-list line), otherwise
/// one that keeps this set. A failure (no file matches, a file cannot be opened or read, a text
/// does not parse) raises a panic with the error, which stops start-up.
void load_html_glob(Server& server, std::string_view pattern);

/// The HTML answer of one template: content type "text/html; charset=utf-8"; producing it places
/// the content type and executes the template with the data, writing through the answer writer
/// while the output is produced. Holds its set, so the set lives as long as the answer.
class HtmlAnswer final : public BodyKind {
public:
    HtmlAnswer(std::shared_ptr<tmpl::Set> set, std::string name, tmpl::Value data);
    std::string_view content_type() const override { return "text/html; charset=utf-8"; }
    Error produce(AnswerWriter& w) override;

private:
    std::shared_ptr<tmpl::Set> set_;
    std::string name_;
    tmpl::Value data_;
};

/// Page renderer of release and test run modes: answers from the set parsed at start-up.
class FixedPageRenderer final : public PageRenderer {
public:
    explicit FixedPageRenderer(std::shared_ptr<tmpl::Set> set) : set_(std::move(set)) {}
    std::unique_ptr<BodyKind> make_html(std::string_view name, const DataMap& data) override;

private:
    std::shared_ptr<tmpl::Set> set_;
};

/// Page renderer of debug run mode: parses a set of its own from the pattern for every answer, and
/// panics with the error when that fails.
class ReloadingPageRenderer final : public PageRenderer {
public:
    ReloadingPageRenderer(std::string pattern, tmpl::Delims delims)
        : pattern_(std::move(pattern)), delims_(std::move(delims)) {}
    std::unique_ptr<BodyKind> make_html(std::string_view name, const DataMap& data) override;

private:
    std::string pattern_;
    tmpl::Delims delims_;
};

} // namespace web
