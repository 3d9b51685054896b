/*
 * Walks a template's node tree and evaluates its pipelines, sending text and escaped values to the
 * sink in tree order. The walk functions answer with a Flow, the eval functions with a bool and an
 * out parameter; before either reports failure, err_ holds the reason, and the callers pass the
 * failure up at once. Variables live on one stack per template call, cut back when a control
 * structure ends. A called template runs in a child Exec that shares the sink and hands its error
 * to the caller.
 */
#include "web/template/exec.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "web/template/escapers.h"
#include "web/template/funcs.h"

namespace web::tmpl {

namespace {

// break_ and continue_ travel up through lists, if and with until a range takes them. stop travels
// up to execute and means that err_ is set.
enum class Flow { normal, break_, continue_, stop };

class Exec {
public:
    Exec(Sink& out, const Template& t, const Value& data, int depth, int nesting)
        : out_(out), tmpl_(t), depth_(depth), nesting_(nesting) {
        // "$" stays at the bottom of the stack for the whole run: each later cut goes back to a
        // size taken after this line.
        vars_.emplace_back("$", data);
    }

    // The first result other than normal ends the list, so nodes after a break, a continue or a
    // failure write nothing. A null list, such as an absent else part, counts as done.
    Flow walk_list(const Value& dot, const ListNode* list) {
        if (!list)
            return Flow::normal;
        for (const auto& n : list->nodes) {
            Flow f = walk(dot, *n);
            if (f != Flow::normal)
                return f;
        }
        return Flow::normal;
    }

    Error take_error() { return std::move(err_); }

private:
    using Args = std::span<const NodePtr>;

    // Always returns false, so a bool function can fail and return in one statement; the Flow
    // functions ignore the result and return stop.
    bool fail(const Node& at, std::string message) {
        std::string where = at.to_string();
        if (where.size() > 60)
            where = where.substr(0, 60) + "...";
        err_ = Error("template: " + tmpl_.source_name + ":" + std::to_string(at.line) + ": executing \"" +
                     tmpl_.source_name + "\" at <" + where + ">: " + message);
        return false;
    }

    bool write(std::string_view s) {
        if (s.empty())
            return true;
        err_ = out_.write(s);
        return !err_;
    }

    Flow walk(const Value& dot, const Node& n) {
        switch (n.type) {
        case NodeType::text:
            return write(static_cast<const TextNode&>(n).text) ? Flow::normal : Flow::stop;
        case NodeType::action:
            return walk_action(dot, static_cast<const ActionNode&>(n));
        case NodeType::if_:
        case NodeType::with:
        case NodeType::range: {
            // nesting_ starts at 0 and is tested before the increment, so 999 levels can be open
            // and the next is refused instead of recursing deeper. walk_template makes the same
            // test, and calls and structures share the count.
            if (nesting_ + 1 >= max_exec_nesting) {
                fail(n, "exceeded maximum nesting of templates and actions (" +
                            std::to_string(max_exec_nesting) + ")");
                return Flow::stop;
            }
            ++nesting_;
            const auto& b = static_cast<const BranchNode&>(n);
            Flow f = n.type == NodeType::range ? walk_range(dot, b) : walk_if_with(dot, b);
            --nesting_;
            return f;
        }
        case NodeType::template_:
            return walk_template(dot, static_cast<const TemplateNode&>(n));
        case NodeType::break_:
            return Flow::break_;
        case NodeType::continue_:
            return Flow::continue_;
        case NodeType::list:
            return walk_list(dot, static_cast<const ListNode*>(&n));
        default:
            fail(n, "unknown node");
            return Flow::stop;
        }
    }

    Flow walk_action(const Value& dot, const ActionNode& a) {
        Value v;
        if (!eval_pipeline(dot, *a.pipe, v))
            return Flow::stop;
        // A pipeline that declares or assigns variables writes nothing. This test comes before the
        // escaper check because such an action needs no escapers.
        if (!a.pipe->decls.empty())
            return Flow::normal;
        if (a.escapers.empty()) {
            fail(a, "the action was not escaped");
            return Flow::stop;
        }
        // Only the first escaper sees the value's own kind; later ones get text. js_value
        // therefore has to be first if it is to write a number or a list as a literal.
        std::string s = apply_escaper(a.escapers[0], v);
        for (size_t i = 1; i < a.escapers.size(); ++i)
            s = apply_escaper(a.escapers[i], Value(std::move(s)));
        return write(s) ? Flow::normal : Flow::stop;
    }

    Flow walk_if_with(const Value& dot, const BranchNode& b) {
        // Taken before the pipeline runs, so a variable declared there is visible in both branches
        // and goes away with them. The failure path skips the cut because the whole run ends.
        size_t mark = vars_.size();
        Value v;
        if (!eval_pipeline(dot, *b.pipe, v))
            return Flow::stop;
        Flow f;
        if (v.truth())
            f = walk_list(b.type == NodeType::with ? v : dot, b.list.get());
        else
            f = walk_list(dot, b.else_list.get());
        vars_.resize(mark);
        return f;
    }

    Flow walk_range(const Value& dot, const BranchNode& b) {
        size_t mark = vars_.size();
        Value v;
        if (!eval_pipeline(dot, *b.pipe, v))
            return Flow::stop;
        size_t decls = b.pipe->decls.size();
        // Taken after the pipeline, so variables declared in the body are dropped after each
        // element, while those of the pipeline stay until the range ends.
        size_t body_mark = vars_.size();
        auto one = [&](const Value& key, const Value& elem) {
            if (decls == 1)
                vars_[mark].second = elem;
            if (decls == 2) {
                vars_[mark].second = key;
                vars_[mark + 1].second = elem;
            }
            Flow f = walk_list(elem, b.list.get());
            vars_.resize(body_mark);
            return f;
        };
        bool any = false;
        Flow result = Flow::normal;
        switch (v.kind()) {
        case Value::Kind::list: {
            const auto& list = v.as_list();
            for (size_t i = 0; i < list.size(); ++i) {
                any = true;
                Flow f = one(Value(static_cast<int64_t>(i)), list[i]);
                if (f == Flow::stop)
                    return Flow::stop;
                // continue_ needs no test: the body has already been left, and the loop goes on
                // with the next element.
                if (f == Flow::break_)
                    break;
            }
            break;
        }
        case Value::Kind::map:
            for (const auto& [k, e] : v.as_map()) {
                any = true;
                Flow f = one(Value(k), e);
                if (f == Flow::stop)
                    return Flow::stop;
                if (f == Flow::break_)
                    break;
            }
            break;
        case Value::Kind::nothing:
            break;
        default:
            fail(b, "range can't iterate over " + to_text(v));
            return Flow::stop;
        }
        // A break_ or continue_ from the body ends in the loops above, with result still normal.
        // From the else part it is passed on, so there it acts on an enclosing range.
        if (!any)
            result = walk_list(dot, b.else_list.get());
        vars_.resize(mark);
        return result;
    }

    Flow walk_template(const Value& dot, const TemplateNode& t) {
        if (!t.target || !t.target->root) {
            fail(t, "no such template \"" + t.name + "\"");
            return Flow::stop;
        }
        // The first template has depth 0, so 99 calls can be open inside it and the next one
        // fails. This ends a template that keeps calling itself.
        if (depth_ + 1 >= max_exec_depth) {
            fail(t, "exceeded maximum template depth (" + std::to_string(max_exec_depth) + ")");
            return Flow::stop;
        }
        if (nesting_ + 1 >= max_exec_nesting) {
            fail(t, "exceeded maximum nesting of templates and actions (" + std::to_string(max_exec_nesting) +
                        ")");
            return Flow::stop;
        }
        // Without an argument, dot is nothing in the called template, not the caller's dot.
        Value new_dot;
        if (t.pipe && !eval_pipeline(dot, *t.pipe, new_dot))
            return Flow::stop;
        // new_dot serves as both dot and "$" of the call. Both counts go on from the caller's, so
        // the limits hold across calls.
        Exec child(out_, *t.target, new_dot, depth_ + 1, nesting_ + 1);
        // Only stop matters here: a break or continue can't leave the called template and reach a
        // range of the caller. An error made by the child's fail already names its own template
        // and line, so it is passed on unchanged.
        if (child.walk_list(new_dot, t.target->root.get()) == Flow::stop) {
            err_ = child.take_error();
            return Flow::stop;
        }
        return Flow::normal;
    }

    // ---- values ----

    bool eval_pipeline(const Value& dot, const PipeNode& p, Value& out) {
        Value value;
        bool have = false;
        // Each command's result becomes the last argument of the next one. The first command gets
        // a null pointer, which is not the same as a piped nothing value.
        for (const auto& cmd : p.cmds) {
            Value r;
            if (!eval_command(dot, *cmd, have ? &value : nullptr, r))
                return false;
            value = std::move(r);
            have = true;
        }
        for (const auto& d : p.decls) {
            const std::string& name = d->ident[0];
            // Assignment changes the innermost variable of that name and fails if there is none; a
            // declaration pushes a new one that hides it until the stack is cut.
            if (p.is_assign) {
                if (!set_var(name, value))
                    return fail(*d, "undefined variable: " + name);
            } else {
                vars_.emplace_back(name, value);
            }
        }
        out = std::move(value);
        return true;
    }

    bool set_var(const std::string& name, const Value& v) {
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
            if (it->first == name) {
                it->second = v;
                return true;
            }
        }
        return false;
    }

    // The pointer leads into vars_ and is good only until the next declaration or cut, so the
    // callers hand the value straight to eval_fields, which takes it by value.
    const Value* var(const std::string& name) const {
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
            if (it->first == name)
                return &it->second;
        }
        return nullptr;
    }

    bool not_a_function(const Node& at, bool has_args) {
        if (has_args)
            return fail(at, "can't give argument to non-function " + at.to_string());
        return true;
    }

    bool eval_command(const Value& dot, const CommandNode& cmd, const Value* final, Value& out) {
        const Node& first = *cmd.args[0];
        Args rest = Args(cmd.args).subspan(1);
        // final counts even when it points to a nothing value, so piping nil into a literal is
        // refused too.
        bool has_args = !rest.empty() || final;
        switch (first.type) {
        case NodeType::identifier:
            return eval_function(dot, cmd, static_cast<const IdentifierNode&>(first).name, rest, final, out);
        case NodeType::field:
            return eval_fields(first, dot, static_cast<const FieldNode&>(first).ident, has_args, out);
        case NodeType::variable: {
            const auto& v = static_cast<const VariableNode&>(first);
            // eval_fields looks at has_args only at the last field name, so a bare variable, which
            // has no field names, is tested here.
            if (v.ident.size() == 1 && !not_a_function(first, has_args))
                return false;
            const Value* base = var(v.ident[0]);
            if (!base)
                return fail(first, "undefined variable: " + v.ident[0]);
            return eval_fields(first, *base, std::span(v.ident).subspan(1), has_args, out);
        }
        case NodeType::chain: {
            const auto& c = static_cast<const ChainNode&>(first);
            if (c.node->type == NodeType::nil)
                return fail(first, "indirection through explicit nil");
            Value base;
            if (!eval_arg(dot, *c.node, base))
                return false;
            return eval_fields(first, base, c.fields, has_args, out);
        }
        case NodeType::pipe:
            if (!not_a_function(first, has_args))
                return false;
            return eval_pipeline(dot, static_cast<const PipeNode&>(first), out);
        default:
            if (!not_a_function(first, has_args))
                return false;
            return eval_arg(dot, first, out);
        }
    }

    // Field names applied one after another; only maps have fields, and nothing has no fields either.
    bool eval_fields(const Node& at, Value receiver, std::span<const std::string> fields, bool has_args,
                     Value& out) {
        // .a.b on a map without "a" gives nothing: the missing key makes the receiver nothing, and
        // the next turn returns that. With text under "a", looking up b is an error.
        for (size_t i = 0; i < fields.size(); ++i) {
            const std::string& f = fields[i];
            if (receiver.is_nothing()) {
                out = Value();
                return true;
            }
            if (receiver.kind() != Value::Kind::map) {
                return fail(at, "can't evaluate field " + f + " in type " +
                                    std::string(kind_name(receiver.kind())));
            }
            if (i + 1 == fields.size() && has_args)
                return fail(at, f + " is not a method but has arguments");
            auto it = receiver.as_map().find(f);
            // The iterator points into receiver's own map, so the element is taken out before
            // receiver is replaced.
            Value next = it == receiver.as_map().end() ? Value() : it->second;
            receiver = std::move(next);
        }
        out = std::move(receiver);
        return true;
    }

    bool eval_function(const Value& dot, const Node& at, const std::string& name, Args args,
                       const Value* final, Value& out) {
        // These two can't go through call_builtin, which gets all its values ready made: an
        // argument that is not reached must not be evaluated, since a failure in it would end the
        // run.
        if (name == "and" || name == "or") {
            // Evaluates its arguments only up to the first that decides the result.
            size_t count = args.size() + (final ? 1 : 0);
            if (count == 0)
                return fail(at, "wrong number of args for " + name + ": want at least 1 got 0");
            bool want = name == "or";
            for (const auto& a : args) {
                Value v;
                if (!eval_arg(dot, *a, v))
                    return false;
                // The result is the deciding value itself, not a boolean: "and true 5" gives 5,
                // and "and false 5" gives false without evaluating 5. The last argument decides
                // when no piped value follows it.
                if (v.truth() == want || (&a == &args.back() && !final)) {
                    out = std::move(v);
                    return true;
                }
            }
            out = *final;
            return true;
        }
        std::vector<Value> values;
        values.reserve(args.size() + 1);
        for (const auto& a : args) {
            Value v;
            if (!eval_arg(dot, *a, v))
                return false;
            values.push_back(std::move(v));
        }
        // The piped value comes last: "x | f 1 2" calls f with 1, 2 and x.
        if (final)
            values.push_back(*final);
        if (Error e = call_builtin(name, values, out))
            return fail(at, "error calling " + name + ": " + e.message());
        return true;
    }

    // Evaluates one operand that gets no arguments: fields are looked up with has_args false, and
    // a function name is called with an empty list.
    bool eval_arg(const Value& dot, const Node& n, Value& out) {
        switch (n.type) {
        case NodeType::dot:
            out = dot;
            return true;
        case NodeType::nil:
            out = Value();
            return true;
        case NodeType::boolean:
            out = Value(static_cast<const BoolNode&>(n).value);
            return true;
        case NodeType::number: {
            const auto& num = static_cast<const NumberNode&>(n);
            out = num.is_int ? Value(num.int_value) : Value(num.float_value);
            return true;
        }
        case NodeType::string:
            out = Value(static_cast<const StringNode&>(n).text);
            return true;
        case NodeType::field:
            return eval_fields(n, dot, static_cast<const FieldNode&>(n).ident, false, out);
        case NodeType::variable: {
            const auto& v = static_cast<const VariableNode&>(n);
            const Value* base = var(v.ident[0]);
            if (!base)
                return fail(n, "undefined variable: " + v.ident[0]);
            return eval_fields(n, *base, std::span(v.ident).subspan(1), false, out);
        }
        case NodeType::pipe:
            return eval_pipeline(dot, static_cast<const PipeNode&>(n), out);
        case NodeType::identifier:
            return eval_function(dot, n, static_cast<const IdentifierNode&>(n).name, {}, nullptr, out);
        case NodeType::chain: {
            const auto& c = static_cast<const ChainNode&>(n);
            if (c.node->type == NodeType::nil)
                return fail(n, "indirection through explicit nil");
            Value base;
            if (!eval_arg(dot, *c.node, base))
                return false;
            return eval_fields(n, base, c.fields, false, out);
        }
        default:
            return fail(n, "can't evaluate " + n.to_string());
        }
    }

    Sink& out_;
    const Template& tmpl_;
    int depth_;
    int nesting_;
    // Innermost last and searched from the back, so an inner variable hides an outer one of the
    // same name.
    std::vector<std::pair<std::string, Value>> vars_;
    Error err_;
};

} // namespace

Error execute(const Template& t, const Value& data, Sink& out) {
    // A template without a tree fails here, before the sink gets anything.
    if (!t.root)
        return Error("template: \"" + t.source_name + "\" is an incomplete or empty template");
    Exec exec(out, t, data, 0, 0);
    if (exec.walk_list(data, t.root.get()) == Flow::stop)
        return exec.take_error();
    return {};
}

} // namespace web::tmpl
