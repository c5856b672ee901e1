// typing/set_element.cpp - the element type of an element-of type.
#include "typing/set_element.h"

#include <fmt/format.h>

#include "ast/print.h"
#include "common/internal_error.h"
#include "typing/typed_node.h"

namespace tovelin::typing {

bool set_element(TType& t) {
    const auto* el = t.get_if<TType::ElementOf>();
    if (!el) return false;
    const TType& set_type = type_annotation(el->set);
    const auto* stream = set_type.get_if<TType::Stream>();
    if (!stream) {
        throw InternalError(
            fmt::format("internal error: entered unreachable code: ElementOf[{}] must wrap a set type, but got: {}",
                        ast::to_string(el->set), type_text(set_type)));
    }
    TType element = stream->element->inner;
    t = std::move(element);
    return true;
}

}  // namespace tovelin::typing
