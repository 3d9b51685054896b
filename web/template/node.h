#pragma once
// The parse tree of a template. A tree is owned by its template (through the root ListNode); nodes
// own their children. Trees are changed only by the escaper, before their first execution, and are
// read-only afterwards, so executions may share them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "web/template/escapers.h"

namespace web::tmpl {

struct Template;

enum class NodeType {
    list,
    text,
    action,
    pipe,
    command,
    identifier,
    variable,
    dot,
    nil,
    field,
    chain,
    boolean,
    number,
    string,
    if_,
    range,
    with,
    template_,
    break_,
    continue_,
};

struct Node {
    explicit Node(NodeType t, int l) : type(t), line(l) {}
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    /// A deep copy (escaper annotations included).
    virtual std::unique_ptr<Node> clone() const = 0;
    /// The debug text form: the template source that the node stands for, normalised.
    virtual void append_string(std::string& out) const = 0;
    std::string to_string() const {
        std::string s;
        append_string(s);
        return s;
    }

    NodeType type;
    int line;
};

using NodePtr = std::unique_ptr<Node>;

struct ListNode final : Node {
    explicit ListNode(int l) : Node(NodeType::list, l) {}
    std::unique_ptr<ListNode> clone_list() const;
    NodePtr clone() const override { return clone_list(); }
    void append_string(std::string& out) const override;
    std::vector<NodePtr> nodes;
};

struct TextNode final : Node {
    TextNode(int l, std::string t) : Node(NodeType::text, l), text(std::move(t)) {}
    NodePtr clone() const override { return std::make_unique<TextNode>(line, text); }
    void append_string(std::string& out) const override { out.append(text); }
    std::string text;
};

struct VariableNode;
struct CommandNode;

struct PipeNode final : Node {
    explicit PipeNode(int l) : Node(NodeType::pipe, l) {}
    std::unique_ptr<PipeNode> clone_pipe() const;
    NodePtr clone() const override { return clone_pipe(); }
    void append_string(std::string& out) const override;
    bool is_assign = false; ///< "=" rather than ":="
    std::vector<std::unique_ptr<VariableNode>> decls;
    std::vector<std::unique_ptr<CommandNode>> cmds;
};

/// An action that prints its pipeline's value (or only declares variables). The escaper adds the
/// escapers that the value passes through, in order, before it is written.
struct ActionNode final : Node {
    ActionNode(int l, std::unique_ptr<PipeNode> p) : Node(NodeType::action, l), pipe(std::move(p)) {}
    NodePtr clone() const override;
    void append_string(std::string& out) const override;
    std::unique_ptr<PipeNode> pipe;
    std::vector<Escaper> escapers;
};

struct CommandNode final : Node {
    explicit CommandNode(int l) : Node(NodeType::command, l) {}
    std::unique_ptr<CommandNode> clone_command() const;
    NodePtr clone() const override { return clone_command(); }
    void append_string(std::string& out) const override;
    std::vector<NodePtr> args;
};

/// A function name.
struct IdentifierNode final : Node {
    IdentifierNode(int l, std::string n) : Node(NodeType::identifier, l), name(std::move(n)) {}
    NodePtr clone() const override { return std::make_unique<IdentifierNode>(line, name); }
    void append_string(std::string& out) const override { out.append(name); }
    std::string name;
};

/// "$x.F.G": the variable's name ("$x") followed by field names.
struct VariableNode final : Node {
    VariableNode(int l, std::vector<std::string> i) : Node(NodeType::variable, l), ident(std::move(i)) {}
    std::unique_ptr<VariableNode> clone_variable() const {
        return std::make_unique<VariableNode>(line, ident);
    }
    NodePtr clone() const override { return clone_variable(); }
    void append_string(std::string& out) const override;
    std::vector<std::string> ident;
};

struct DotNode final : Node {
    explicit DotNode(int l) : Node(NodeType::dot, l) {}
    NodePtr clone() const override { return std::make_unique<DotNode>(line); }
    void append_string(std::string& out) const override { out.push_back('.'); }
};

struct NilNode final : Node {
    explicit NilNode(int l) : Node(NodeType::nil, l) {}
    NodePtr clone() const override { return std::make_unique<NilNode>(line); }
    void append_string(std::string& out) const override { out.append("nil"); }
};

/// ".F.G": field names applied to dot.
struct FieldNode final : Node {
    FieldNode(int l, std::vector<std::string> i) : Node(NodeType::field, l), ident(std::move(i)) {}
    NodePtr clone() const override { return std::make_unique<FieldNode>(line, ident); }
    void append_string(std::string& out) const override;
    std::vector<std::string> ident;
};

/// "(pipeline).F.G" or "$x.F" after an operand that is not a field: field names applied to a value.
struct ChainNode final : Node {
    ChainNode(int l, NodePtr n) : Node(NodeType::chain, l), node(std::move(n)) {}
    NodePtr clone() const override;
    void append_string(std::string& out) const override;
    NodePtr node;
    std::vector<std::string> fields;
};

struct BoolNode final : Node {
    BoolNode(int l, bool v) : Node(NodeType::boolean, l), value(v) {}
    NodePtr clone() const override { return std::make_unique<BoolNode>(line, value); }
    void append_string(std::string& out) const override { out.append(value ? "true" : "false"); }
    bool value;
};

/// A number constant: an integer when it is written as one and fits in 64 bits, otherwise a float.
struct NumberNode final : Node {
    NumberNode(int l, std::string t) : Node(NodeType::number, l), text(std::move(t)) {}
    NodePtr clone() const override;
    void append_string(std::string& out) const override { out.append(text); }
    std::string text;
    bool is_int = false;
    bool is_float = false;
    int64_t int_value = 0;
    double float_value = 0;
};

struct StringNode final : Node {
    StringNode(int l, std::string q, std::string t)
        : Node(NodeType::string, l), quoted(std::move(q)), text(std::move(t)) {}
    NodePtr clone() const override { return std::make_unique<StringNode>(line, quoted, text); }
    void append_string(std::string& out) const override { out.append(quoted); }
    std::string quoted; ///< as written, quotes included
    std::string text;   ///< the value
};

/// if, range and with: a pipeline, the list run when it holds, and the else list (may be null).
struct BranchNode final : Node {
    BranchNode(NodeType t, int l) : Node(t, l) {}
    NodePtr clone() const override;
    void append_string(std::string& out) const override;
    std::unique_ptr<PipeNode> pipe;
    std::unique_ptr<ListNode> list;
    std::unique_ptr<ListNode> else_list;
};

/// {{template "name" pipeline}}. The escaper may point it at a copy of the named template made for
/// the context of the call, and resolves the template it runs.
struct TemplateNode final : Node {
    TemplateNode(int l, std::string n) : Node(NodeType::template_, l), name(std::move(n)) {}
    NodePtr clone() const override;
    void append_string(std::string& out) const override;
    std::string name;
    std::unique_ptr<PipeNode> pipe;   ///< may be null
    const Template* target = nullptr; ///< set by the escaper; owned by the set
};

/// {{break}} and {{continue}} inside a range.
struct LoopControlNode final : Node {
    LoopControlNode(NodeType t, int l) : Node(t, l) {}
    NodePtr clone() const override { return std::make_unique<LoopControlNode>(type, line); }
    void append_string(std::string& out) const override {
        out.append(type == NodeType::break_ ? "{{break}}" : "{{continue}}");
    }
};

/// True when a tree holds nothing but white-space text (an empty definition may be replaced).
bool is_empty_tree(const ListNode* list);

} // namespace web::tmpl
