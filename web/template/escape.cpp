/*
 * Walks a template tree while following the HTML context, chooses the escapers of its actions and
 * applies the result to the set only if the whole walk succeeds. escape_template starts one
 * Walker, whose escape_tree leads through compute_output and escape_body to escape_list, which
 * hands the end context of one node to the next. Calls go back into escape_tree, where output_
 * both remembers finished templates and stops recursion. Trial walks run in a child Walker and
 * reach the parent through merge, or are dropped. commit comes last and alone changes the set and
 * its trees.
 */
#include "web/template/escape.h"

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "web/template/transition.h"

namespace web::tmpl {

namespace {

// The contexts at the {{break}} and {{continue}} actions of one range body.
struct RangeContext {
    std::vector<std::pair<EscapeContext, int>> breaks;
    std::vector<std::pair<EscapeContext, int>> continues;
    RangeContext* outer = nullptr;
};

// One walk over templates. Its changes are kept aside as edits and applied only when the whole walk
// has succeeded; a walk that tries an assumption runs in a child whose edits are dropped when the
// assumption fails.
class Walker {
public:
    explicit Walker(TemplateMap& set) : set_(set) {}

    // The child knows the outputs and copies found so far, but starts with an empty called_ and no
    // edits, so escape_body can tell what that one walk called.
    Walker child() const {
        Walker w(set_);
        w.output_ = output_;
        w.derived_ = derived_;
        w.range_ = range_;
        w.depth_ = depth_;
        w.nesting_ = nesting_;
        w.current_ = current_;
        return w;
    }

    // Takes over the results of a child whose assumption held. Its edits are moved out, so w is
    // spent afterwards.
    void merge(Walker& w) {
        for (auto& [k, v] : w.output_)
            output_[k] = v;
        for (auto& [k, v] : w.derived_)
            derived_[k] = v;
        // Needed for indirect recursion: if A calls B and B calls A, the walk of B records A, and
        // this passes it up to the walk that assumed A's output.
        called_.insert(w.called_.begin(), w.called_.end());
        for (auto& [k, v] : w.action_edits_)
            action_edits_[k] = std::move(v);
        for (auto& [k, v] : w.text_edits_)
            text_edits_[k] = std::move(v);
        for (auto& [k, v] : w.template_edits_)
            template_edits_[k] = std::move(v);
    }

    // Returns the context after the template when it is entered in c, and the name of the tree to
    // run there: "page" entered in plain text stays "page", entered in JavaScript it becomes
    // "page$ctx_js". An error comes back as a context in State::error.
    std::pair<EscapeContext, std::string> escape_tree(const EscapeContext& c, const std::string& name,
                                                      int line) {
        std::string dname = c == EscapeContext{} ? name : name + c.mangle();
        called_.insert(dname);
        // Found for a finished template, but also for one still being walked, where escape_body
        // has put the assumed output; that ends the recursion.
        if (auto it = output_.find(dname); it != output_.end())
            return {it->second, dname};
        Template* existing = find(dname);
        if (existing && existing->escaped)
            return {existing->output, dname};
        Template* base = find(name);
        if (!base || base->derived)
            return {fail(line, "no such template \"" + name + "\""), dname};
        if (!base->root)
            return {fail(line, "\"" + name + "\" is an incomplete or empty template"), dname};
        Template* t = existing;
        if (!t) {
            auto d = std::make_shared<Template>();
            d->name = dname;
            d->source_name = base->source_name;
            // After a commit, root carries edited texts and call names, so the copy must start
            // from the untouched source; before that, root itself is still untouched.
            d->root = (base->source ? base->source : base->root)->clone_list();
            d->derived = true;
            derived_[dname] = d;
            t = d.get();
        }
        // The outermost template is checked at depth 0, so with a limit of 100 a chain of 100
        // templates passes and the next call fails.
        if (depth_ >= max_escape_depth) {
            return {fail(line, "template calls nest deeper than " + std::to_string(max_escape_depth)), dname};
        }
        if (nesting_ >= max_escape_nesting)
            return {too_deep(line), dname};
        ++depth_;
        ++nesting_;
        std::string saved = std::exchange(current_, t->source_name);
        EscapeContext out = compute_output(c, *t);
        current_ = std::move(saved);
        --nesting_;
        --depth_;
        return {out, dname};
    }

    // Applies the edits of a successful walk to the set.
    void commit() {
        // Must run before the edits below: it saves the tree as written, from which later copies
        // for other contexts are cloned. Derived templates are not cloned from and need no source.
        for (auto& [name, out] : output_) {
            Template* t = find(name);
            if (t && !t->derived && !t->source)
                t->source = t->root->clone_list();
        }
        for (auto& [node, escapers] : action_edits_)
            node->escapers = escapers;
        for (auto& [node, text] : text_edits_)
            node->text = text;
        for (auto& [node, name] : template_edits_)
            node->name = name;
        // The copies have to be in the set before the next loop, where resolve_calls looks their
        // names up.
        for (auto& [name, t] : derived_) {
            if (output_.count(name))
                set_[name] = t;
        }
        for (auto& [name, out] : output_) {
            Template* t = find(name);
            if (!t)
                continue;
            t->escaped = true;
            t->output = out;
            resolve_calls(t->root.get());
        }
    }

    std::string current_;

private:
    Template* find(std::string_view name) const {
        if (auto it = set_.find(name); it != set_.end())
            return it->second.get();
        if (auto it = derived_.find(std::string(name)); it != derived_.end())
            return it->second.get();
        return nullptr;
    }

    EscapeContext fail(int line, const std::string& message) const {
        return error_context(line, "template: " + current_ + ":" + std::to_string(line) + ": " + message);
    }

    // A join that fails on two good contexts gives an unformatted message.
    EscapeContext join_at(const EscapeContext& a, const EscapeContext& b, int line,
                          std::string_view what) const {
        EscapeContext j = join(a, b, line, what);
        // A context that came in as an error already has its template and line prefix, so only an
        // error made by this join is formatted.
        if (j.state == State::error && a.state != State::error && b.state != State::error) {
            return fail(line, j.error);
        }
        return j;
    }

    void resolve_calls(Node* n) {
        if (!n)
            return;
        switch (n->type) {
        case NodeType::list:
            for (auto& c : static_cast<ListNode*>(n)->nodes)
                resolve_calls(c.get());
            break;
        case NodeType::if_:
        case NodeType::range:
        case NodeType::with: {
            auto* b = static_cast<BranchNode*>(n);
            resolve_calls(b->list.get());
            resolve_calls(b->else_list.get());
            break;
        }
        case NodeType::template_: {
            auto* t = static_cast<TemplateNode*>(n);
            // Targets are plain pointers into the set, looked up by the name that commit has
            // already edited; a name not in the set gives null.
            auto it = set_.find(t->name);
            t->target = it == set_.end() ? nullptr : it->second.get();
            break;
        }
        default:
            break;
        }
    }

    // The context after the template's body, started in c. A template that calls itself is walked
    // under an assumed output context, first the input context, then the result of that first try;
    // the walk holds when the assumption comes out again.
    EscapeContext compute_output(const EscapeContext& c, Template& t) {
        // A template that does not call itself holds at the first try, whatever was assumed.
        // Otherwise, when it starts in X and its body ends in Y, the second try assumes Y and must
        // end in Y again.
        auto [c1, ok] = escape_body(c, c, t);
        if (!ok && c1.state != State::error) {
            auto [c2, ok2] = escape_body(c, c1, t);
            if (ok2) {
                c1 = c2;
                ok = true;
            }
        }
        if (!ok && c1.state != State::error) {
            return fail(t.root->line, "cannot compute output context for template " + t.source_name);
        }
        // merge has copied the assumed context into output_, which for a template without
        // recursion may differ from the real one, so the result is stored over it.
        if (ok)
            output_[t.name] = c1;
        return c1;
    }

    std::pair<EscapeContext, bool> escape_body(const EscapeContext& c, const EscapeContext& assumed,
                                               Template& t) {
        Walker w = child();
        w.output_[t.name] = assumed;
        EscapeContext c1 = w.escape_list(c, t.root.get());
        // The assumption matters only if the body called this template, directly or through
        // others; called_ of the fresh child shows that. A walk that fails is dropped with w,
        // edits and all.
        bool ok = c1.state != State::error && (!w.called_.count(t.name) || c1 == assumed);
        if (ok)
            merge(w);
        return {c1, ok};
    }

    EscapeContext escape(EscapeContext c, Node* n) {
        switch (n->type) {
        case NodeType::text:
            return escape_text_node(c, static_cast<TextNode*>(n));
        case NodeType::action:
            return escape_action(c, static_cast<ActionNode*>(n));
        case NodeType::if_:
        case NodeType::range:
        case NodeType::with:
            return escape_branch(c, static_cast<BranchNode*>(n));
        case NodeType::template_:
            return escape_call(c, static_cast<TemplateNode*>(n));
        case NodeType::list:
            return escape_list(c, static_cast<ListNode*>(n));
        case NodeType::break_:
        case NodeType::continue_:
            if (range_) {
                auto& where = n->type == NodeType::break_ ? range_->breaks : range_->continues;
                where.emplace_back(c, n->line);
            }
            // Nothing after this action is output, so the dead context makes escape_list stop and
            // join take the other branch's context.
            return state_context(State::dead);
        default:
            return c;
        }
    }

public:
    EscapeContext escape_list(EscapeContext c, ListNode* list) {
        if (!list)
            return c;
        for (auto& n : list->nodes) {
            c = escape(c, n.get());
            if (c.state == State::dead || c.state == State::error)
                break;
        }
        return c;
    }

private:
    EscapeContext escape_text_node(const EscapeContext& c, TextNode* n) {
        std::string out;
        EscapeContext c1 = escape_text(c, n->text, out);
        if (c1.state == State::error)
            return fail(n->line, c1.error);
        if (out != n->text)
            text_edits_[n] = std::move(out);
        return c1;
    }

    // Chooses escapers in two layers: first for the language at this point, then for the attribute
    // value around it. At the start of a double-quoted URL attribute the list is url_filter,
    // url_normalizer, html; in its query it is url_escaper, html.
    EscapeContext escape_action(EscapeContext c, ActionNode* a) {
        // An action that only sets variables writes nothing.
        if (!a->pipe->decls.empty())
            return c;
        // The action may be the first thing in an attribute name or unquoted value, so the context
        // moves into it. This comes after the check above because a mere assignment starts
        // nothing.
        c = nudge(c);
        std::vector<Escaper> s;
        std::string what = a->to_string();
        switch (c.state) {
        case State::error:
        case State::dead:
            return c;
        case State::url:
        case State::css_dq_str:
        case State::css_sq_str:
        case State::css_dq_url:
        case State::css_sq_url:
        case State::css_url: {
            bool css_string = c.state == State::css_dq_str || c.state == State::css_sq_str;
            switch (c.url_part) {
            // Nothing precedes the value, so it can decide the scheme of the URL; only here is
            // url_filter added.
            case UrlPart::none:
                s.push_back(Escaper::url_filter);
                s.push_back(css_string ? Escaper::css_string : Escaper::url_normalizer);
                break;
            case UrlPart::pre_query:
                s.push_back(css_string ? Escaper::css_string : Escaper::url_normalizer);
                break;
            case UrlPart::query_or_frag:
                s.push_back(Escaper::url_escaper);
                break;
            case UrlPart::unknown:
                return fail(a->line, what + " appears in an ambiguous context within a URL");
            }
            break;
        }
        case State::js:
            s.push_back(Escaper::js_value);
            // A "/" after a value divides.
            c.js_ctx = JsCtx::div_op;
            break;
        case State::js_dq_str:
        case State::js_sq_str:
            s.push_back(Escaper::js_string);
            break;
        case State::js_regexp:
            s.push_back(Escaper::js_regexp);
            break;
        case State::js_template:
            return fail(a->line, what + " appears in a JS template literal");
        case State::css:
            s.push_back(Escaper::css_value);
            break;
        case State::text:
        case State::rcdata:
            s.push_back(Escaper::html);
            break;
        case State::attr:
            break;
        case State::srcset:
            s.push_back(Escaper::srcset);
            break;
        case State::tag_open:
            return fail(a->line, what + " appears in an element name, where no escaping is safe");
        case State::attr_name:
        case State::tag:
        case State::after_name:
        case State::before_value:
            return fail(a->line, what + " appears in an attribute name, where no escaping is safe");
        case State::html_comment:
        case State::js_block_cmt:
        case State::js_line_cmt:
        case State::css_block_cmt:
        case State::css_line_cmt:
            s.push_back(Escaper::comment);
            break;
        }
        switch (c.delim) {
        case Delim::none:
            break;
        case Delim::space_or_tag_end:
            s.push_back(Escaper::attr_unquoted);
            break;
        case Delim::double_quote:
        case Delim::single_quote:
            s.push_back(Escaper::html);
            break;
        }
        action_edits_[a] = std::move(s);
        return c;
    }

    // Merges in the contexts at which the loop is left or repeated early. If the body ended in a
    // break or continue, c0 is dead and join simply takes the recorded context.
    EscapeContext join_range(EscapeContext c0, const RangeContext& rc) const {
        for (const auto& [c, line] : rc.breaks) {
            c0 = join(c0, c, line, "range");
            if (c0.state == State::error)
                return fail(line, "at range loop break: " + c0.error);
        }
        for (const auto& [c, line] : rc.continues) {
            c0 = join(c0, c, line, "range");
            if (c0.state == State::error)
                return fail(line, "at range loop continue: " + c0.error);
        }
        return c0;
    }

    EscapeContext too_deep(int line) const {
        return fail(line, "templates and actions nest deeper than " + std::to_string(max_escape_nesting));
    }

    EscapeContext escape_branch(const EscapeContext& c, BranchNode* n) {
        if (nesting_ >= max_escape_nesting)
            return too_deep(n->line);
        ++nesting_;
        EscapeContext out = escape_branch_body(c, n);
        --nesting_;
        return out;
    }

    EscapeContext escape_branch_body(const EscapeContext& c, BranchNode* n) {
        std::string_view what = n->type == NodeType::if_     ? "if"
                                : n->type == NodeType::range ? "range"
                                                             : "with";
        EscapeContext c0;
        if (n->type == NodeType::range) {
            RangeContext rc;
            rc.outer = range_;
            range_ = &rc;
            c0 = escape_list(c, n->list.get());
            // Restored before the else list is walked, whose break or continue belongs to the
            // range outside; rc also ends with this block.
            range_ = rc.outer;
            if (c0.state == State::error)
                return c0;
            c0 = join_range(c0, rc);
            if (c0.state == State::error)
                return c0;
            // The body runs again from where it ended: a second walk, whose edits are dropped, must
            // end where the first did. A body that ends where it started would only repeat the first
            // walk (and nested ranges would repeat it exponentially often), so it needs none.
            if (c0 == c)
                return join_at(c0, escape_list(c, n->else_list.get()), n->line, what);
            // For example, a body that starts with url_part none and ends in pre_query is walked
            // again from pre_query; ending there again is consistent.
            c0 = escape_reentry(c0, n);
            if (c0.state == State::error)
                return c0;
        } else {
            c0 = escape_list(c, n->list.get());
        }
        // The else list starts in c, not c0, since it runs instead of the body. Without an else,
        // c1 is c, so the body has to end in a context that joins with the one it started in.
        EscapeContext c1 = escape_list(c, n->else_list.get());
        return join_at(c0, c1, n->line, what);
    }

    // Kept out of escape_branch_body, so that the frames of nested branches stay small.
    [[gnu::noinline]] EscapeContext escape_reentry(const EscapeContext& c0, BranchNode* n) {
        RangeContext again;
        again.outer = range_;
        // w is not merged: the escapers chosen by the first walk stay, and this walk only tests
        // the body from its new start.
        Walker w = child();
        w.range_ = &again;
        EscapeContext c1 = w.escape_list(c0, n->list.get());
        if (c1.state == State::error)
            return c1;
        EscapeContext j = join(c0, c1, n->line, "range");
        if (j.state == State::error)
            return fail(n->line, "on range loop re-entry: " + j.error);
        return join_range(j, again);
    }

    EscapeContext escape_call(const EscapeContext& c, TemplateNode* n) {
        auto [c1, dname] = escape_tree(c, n->name, n->line);
        if (dname != n->name)
            template_edits_[n] = dname;
        return c1;
    }

    TemplateMap& set_;
    std::map<std::string, EscapeContext> output_;
    // Owns the new copies until commit, and so keeps their nodes alive for the edit maps, which
    // hold plain pointers.
    std::map<std::string, std::shared_ptr<Template>> derived_;
    std::set<std::string> called_;
    std::map<ActionNode*, std::vector<Escaper>> action_edits_;
    std::map<TextNode*, std::string> text_edits_;
    std::map<TemplateNode*, std::string> template_edits_;
    RangeContext* range_ = nullptr;
    int depth_ = 0;
    int nesting_ = 0;
};

} // namespace

Error escape_template(TemplateMap& set, std::string_view name) {
    auto it = set.find(name);
    if (it == set.end())
        return Error("template: no template \"" + std::string(name) + "\" in the set");
    if (it->second->escaped)
        return {};
    Walker w(set);
    w.current_ = it->second->source_name;
    auto [c, dname] = w.escape_tree(EscapeContext{}, std::string(name), 0);
    if (c.state == State::error)
        return Error(c.error);
    // substr drops the 5 characters of the prefix $ctx_, so a js context in a script element is
    // reported as js_script.
    if (c.state != State::text) {
        return Error("template: " + it->second->source_name +
                     ": ends in a non-text context: " + c.mangle().substr(5));
    }
    w.commit();
    return {};
}

} // namespace web::tmpl
