/*
 * Copies template syntax trees and writes them back as template text. The clone methods build a
 * new node and clone its children in turn, so changing a copy's children leaves the original
 * alone; append_string walks the same children and adds to one string handed down the tree. A
 * field added to a node must be added to its clone method too, or copies lose it.
 */
#include "web/template/node.h"

namespace web::tmpl {

namespace {

// A pipeline used as an argument needs its parentheses back: without them len (index .A 1) would
// read as len with three arguments.
void append_pipe_arg(std::string& out, const Node& n) {
    if (n.type == NodeType::pipe) {
        out.push_back('(');
        n.append_string(out);
        out.push_back(')');
    } else {
        n.append_string(out);
    }
}

} // namespace

// Returns the concrete type, as clone_pipe and clone_command do, so a parent can store the copy
// without a cast.
std::unique_ptr<ListNode> ListNode::clone_list() const {
    auto copy = std::make_unique<ListNode>(line);
    copy->nodes.reserve(nodes.size());
    for (const auto& n : nodes)
        copy->nodes.push_back(n->clone());
    return copy;
}

void ListNode::append_string(std::string& out) const {
    for (const auto& n : nodes)
        n->append_string(out);
}

std::unique_ptr<PipeNode> PipeNode::clone_pipe() const {
    auto copy = std::make_unique<PipeNode>(line);
    copy->is_assign = is_assign;
    for (const auto& d : decls)
        copy->decls.push_back(d->clone_variable());
    for (const auto& c : cmds)
        copy->cmds.push_back(c->clone_command());
    return copy;
}

void PipeNode::append_string(std::string& out) const {
    for (size_t i = 0; i < decls.size(); ++i) {
        if (i > 0)
            out.append(", ");
        decls[i]->append_string(out);
    }
    // Two variables print as "$i, $v := .List", or with "=" when is_assign is set. Without
    // variables the flag has no effect on the text.
    if (!decls.empty())
        out.append(is_assign ? " = " : " := ");
    for (size_t i = 0; i < cmds.size(); ++i) {
        if (i > 0)
            out.append(" | ");
        cmds[i]->append_string(out);
    }
}

NodePtr ActionNode::clone() const {
    auto copy = std::make_unique<ActionNode>(line, pipe->clone_pipe());
    copy->escapers = escapers;
    return copy;
}

void ActionNode::append_string(std::string& out) const {
    out.append("{{");
    pipe->append_string(out);
    // Escapers appear as extra commands marked with "@". The lexer refuses that character in an
    // action, so this text is for reading, not for parsing again.
    for (Escaper e : escapers) {
        out.append(" | @");
        out.append(escaper_name(e));
    }
    out.append("}}");
}

std::unique_ptr<CommandNode> CommandNode::clone_command() const {
    auto copy = std::make_unique<CommandNode>(line);
    for (const auto& a : args)
        copy->args.push_back(a->clone());
    return copy;
}

void CommandNode::append_string(std::string& out) const {
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            out.push_back(' ');
        append_pipe_arg(out, *args[i]);
    }
}

// No "$" is added, so the first part must already hold it: {"$x", "Name"} prints as "$x.Name".
void VariableNode::append_string(std::string& out) const {
    for (size_t i = 0; i < ident.size(); ++i) {
        if (i > 0)
            out.push_back('.');
        out.append(ident[i]);
    }
}

// Unlike in a variable, every part gets a dot in front: {"A", "B"} prints as ".A.B".
void FieldNode::append_string(std::string& out) const {
    for (const auto& f : ident) {
        out.push_back('.');
        out.append(f);
    }
}

NodePtr ChainNode::clone() const {
    auto copy = std::make_unique<ChainNode>(line, node->clone());
    copy->fields = fields;
    return copy;
}

// A pipeline as the base keeps its parentheses, as in "(index .A 1).Name".
void ChainNode::append_string(std::string& out) const {
    append_pipe_arg(out, *node);
    for (const auto& f : fields) {
        out.push_back('.');
        out.append(f);
    }
}

NodePtr NumberNode::clone() const {
    auto copy = std::make_unique<NumberNode>(line, text);
    copy->is_int = is_int;
    copy->is_float = is_float;
    copy->int_value = int_value;
    copy->float_value = float_value;
    return copy;
}

// pipe and list are used without a test and must be set; a null else_list means that there is no
// else part.
NodePtr BranchNode::clone() const {
    auto copy = std::make_unique<BranchNode>(type, line);
    copy->pipe = pipe->clone_pipe();
    copy->list = list->clone_list();
    if (else_list)
        copy->else_list = else_list->clone_list();
    return copy;
}

void BranchNode::append_string(std::string& out) const {
    // Types other than if_ and range print as "with", so a further branch type would need its own
    // case here.
    std::string_view name = type == NodeType::if_ ? "if" : type == NodeType::range ? "range" : "with";
    out.append("{{");
    out.append(name);
    out.push_back(' ');
    pipe->append_string(out);
    out.append("}}");
    list->append_string(out);
    if (else_list) {
        out.append("{{else}}");
        else_list->append_string(out);
    }
    out.append("{{end}}");
}

NodePtr TemplateNode::clone() const {
    auto copy = std::make_unique<TemplateNode>(line, name);
    if (pipe)
        copy->pipe = pipe->clone_pipe();
    // The target is carried over as it is; append_string prints the name and leaves the target
    // out.
    copy->target = target;
    return copy;
}

void TemplateNode::append_string(std::string& out) const {
    out.append("{{template \"");
    out.append(name);
    out.push_back('"');
    if (pipe) {
        out.push_back(' ');
        pipe->append_string(out);
    }
    out.append("}}");
}

// Only the top level counts: a branch is content even when its body is blank. A null list, a list
// without nodes and text made of white space are all empty.
bool is_empty_tree(const ListNode* list) {
    if (!list)
        return true;
    for (const auto& n : list->nodes) {
        if (n->type != NodeType::text)
            return false;
        for (char c : static_cast<const TextNode&>(*n).text) {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                return false;
        }
    }
    return true;
}

} // namespace web::tmpl
