// python/stub_types/stub_type_info.cpp - composing annotation texts.
#include "python/stub_types/stub_type_info.h"

#include <utility>

namespace tovelin::python::stubs {

namespace {

// The parts' imports and references joined into `into`.
void merge(StubTypeInfo& into, const StubTypeInfo& part) {
    // Inserting into a set or map leaves an existing key alone, so when both sides map one class
    // name to different modules, the entry already in `into` wins.
    into.imports.insert(part.imports.begin(), part.imports.end());
    into.type_references.insert(part.type_references.begin(), part.type_references.end());
}

// `open` brings its own bracket and only the closing one is added here. With "typing.Optional["
// around "builtins.int" the text is "typing.Optional[builtins.int]" and the imports are builtins
// and typing. `defining_module` stays unset, because the composed text is no longer a class.
StubTypeInfo wrap(std::string_view open, StubTypeInfo inner, std::string_view import) {
    StubTypeInfo out;
    out.text.append(open).append(inner.text).append("]");
    merge(out, inner);
    if (!import.empty()) out.imports.emplace(import);
    return out;
}

// An empty `import` adds nothing, which the pair form relies on since `tuple` needs no module.
StubTypeInfo wrap2(std::string_view open, const StubTypeInfo& a, const StubTypeInfo& b, std::string_view import) {
    StubTypeInfo out;
    out.text.append(open).append(a.text).append(", ").append(b.text).append("]");
    merge(out, a);
    merge(out, b);
    if (!import.empty()) out.imports.emplace(import);
    return out;
}

}  // namespace

StubTypeInfo stub_type_info_builtin(std::string_view name) {
    StubTypeInfo out;
    out.text.append("builtins.").append(name);
    out.imports.emplace("builtins");
    return out;
}

// For "Expression" in "tovelin._tovelin._core" the text becomes "_core.Expression", while the
// import and the reference keep the full dotted module. An empty module drops the prefix but is
// still recorded as an import, under the empty name.
StubTypeInfo stub_type_info_class(std::string_view name, std::string_view module) {
    StubTypeInfo out;
    if (!module.empty() && !name.empty()) {
        const size_t dot = module.rfind('.');
        out.text.append(dot == std::string_view::npos ? module : module.substr(dot + 1)).append(".");
    }
    out.text.append(name);
    out.imports.emplace(module);
    out.type_references.emplace(std::string(name), std::string(module));
    out.defining_module = std::string(module);
    return out;
}

StubTypeInfo stub_type_info_bare(std::string_view text) { return StubTypeInfo{std::string(text), {}, {}, {}}; }

StubTypeInfo stub_type_info_annotation(std::string_view text, std::initializer_list<std::string_view> imports,
                                       std::initializer_list<std::pair<std::string_view, std::string_view>> references) {
    StubTypeInfo out = stub_type_info_bare(text);
    for (std::string_view m : imports) out.imports.emplace(m);
    for (const auto& [name, module] : references) out.type_references.emplace(std::string(name), std::string(module));
    return out;
}

// Records where the name lives without importing that module, as the text uses the bare
// identifier.
StubTypeInfo stub_type_info_reference(std::string_view name, std::string_view module) {
    return stub_type_info_annotation(name, {}, {{name, module}});
}

StubTypeInfo stub_type_info_any() { return stub_type_info_annotation("typing.Any", {"typing"}); }

// A union is not a class, so the left side's defining module is cleared; the right side's is never
// taken over, since merge copies imports and references only.
StubTypeInfo join_stub_type_union(StubTypeInfo a, StubTypeInfo b) {
    a.text.append(" | ").append(b.text);
    a.defining_module.reset();
    merge(a, b);
    return a;
}

// Needs at least one member, because the first is called before the loop tests for the end. The
// fold runs from the left, so the texts keep the order of the list.
StubTypeInfo join_stub_type_union(std::initializer_list<StubTypeBuilder> members) {
    auto it = members.begin();
    StubTypeInfo out = (*it)();
    for (++it; it != members.end(); ++it) out = join_stub_type_union(std::move(out), (*it)());
    return out;
}

StubTypeInfo stub_type_info_optional(StubTypeInfo inner) { return wrap("typing.Optional[", std::move(inner), "typing"); }
StubTypeInfo stub_type_info_sequence(StubTypeInfo inner) { return wrap("typing.Sequence[", std::move(inner), "typing"); }
StubTypeInfo stub_type_info_list(StubTypeInfo inner) { return wrap("builtins.list[", std::move(inner), "builtins"); }
StubTypeInfo stub_type_info_dict(StubTypeInfo key, StubTypeInfo value) {
    return wrap2("builtins.dict[", key, value, "builtins");
}
StubTypeInfo stub_type_info_mapping(StubTypeInfo key, StubTypeInfo value) {
    return wrap2("typing.Mapping[", key, value, "typing");
}
StubTypeInfo stub_type_info_pair(StubTypeInfo first, StubTypeInfo second) { return wrap2("tuple[", first, second, ""); }

StubTypeInfo stub_type_int() { return stub_type_info_builtin("int"); }
StubTypeInfo stub_type_float() { return stub_type_info_builtin("float"); }
StubTypeInfo stub_type_str() { return stub_type_info_builtin("str"); }
StubTypeInfo stub_type_bool() { return stub_type_info_builtin("bool"); }

}  // namespace tovelin::python::stubs
