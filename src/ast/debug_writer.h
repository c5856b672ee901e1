// ast/debug_writer.h - the record notation, written generically from records' fields().
//
// A record (a type with fields(), ast/value_hash.h) reads `Name { field: value, ... }`,
// or `Name(value, ...)` when it shows its fields by position, or its name alone
// when it has none; a holder of one value shows that value alone. Strings and
// interned names are quoted, optional values `Some(..)` or `None`, lists `[..]`,
// floats in their shortest debug text, enumerations by their variant names. How a
// record shows itself is said beside its fields (ast/debug_shape.h).
//
// A writer for one family of values derives from DebugWriterBase, brings its
// `write` overloads into scope and adds those of the values it shows otherwise;
// every nested value goes through the derived writer. Include this header only
// where a writer is defined: it instantiates the whole notation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "ast/debug_shape.h"
#include "ast/value_hash.h"
#include "common/debug_text.h"
#include "common/float_text.h"
#include "common/symbol.h"

namespace tovelin::ast {

//! The unqualified name of a type, without template arguments ("Literal", "Var").
std::string short_type_name(const std::type_info& type);
//! The names of "a, b, c", without blanks.
std::vector<std::string> split_field_names(const char* names);

template <typename T>
const std::string& debug_type_name() {
    static const std::string name = short_type_name(typeid(T));
    return name;
}

template <typename T>
struct IsStdVariant : std::false_type {};
template <typename... Ts>
struct IsStdVariant<std::variant<Ts...>> : std::true_type {};

template <typename Derived>
class DebugWriterBase {
public:
    //! Values nested deeper than this are cut off with "...".
    static constexpr size_t kMaxDepth = 256;
    std::string out;

    void write(bool v) { out += v ? "true" : "false"; }
    void write(double v) { out += float_to_debug(v); }
    void write(const std::string& v) { out += debug_quote(v); }
    void write(Symbol v) { out += debug_quote(v.str()); }
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    void write(T v) {
        out += std::to_string(v);
    }
    //! The variant's name where its enumeration has `variant_name` or
    //! `debug_name` (found beside the enumeration), otherwise its number.
    template <typename T>
        requires std::is_enum_v<T>
    void write(T v) {
        if constexpr (requires { variant_name(v); })
            out += variant_name(v);
        else if constexpr (requires { debug_name(v); })
            out += debug_name(v);
        else
            out += std::to_string(static_cast<uint64_t>(v));
    }
    template <typename T>
    void write(const Rc<T>& r) {
        if (r.empty()) {
            out += "<empty>";
            return;
        }
        self().write(*r);
    }
    template <typename T>
    void write(const std::optional<T>& v) {
        if (!v) {
            out += "None";
            return;
        }
        out += "Some(";
        self().write(*v);
        out += ")";
    }
    template <typename T>
    void write(const std::vector<T>& v) {
        seq(v);
    }
    template <typename T>
    void write(const std::deque<T>& v) {
        seq(v);
    }
    template <typename T>
        requires IsStdVariant<T>::value
    void write(const T& v) {
        visit_variant(v);
    }
    //! A holder shows the one value it holds: its only field, or its node().
    template <typename T>
        requires DebugTransparent<T>
    void write(const T& v) {
        nested([&] {
            if constexpr (HasFields<T>) {
                static_assert(std::tuple_size_v<decltype(v.fields())> == 1, "a holder has one field");
                self().write(std::get<0>(v.fields()));
            } else {
                self().write(v.node());
            }
        });
    }
    template <typename T>
        requires(HasFields<T> && !IsStdVariant<T>::value && !DebugTransparent<T>)
    void write(const T& v) {
        record(v);
    }
    //! A value without fields that no overload shows otherwise: its type's name.
    template <typename T>
        requires(!HasFields<T> && std::is_class_v<T> && !IsStdVariant<T>::value && !DebugTransparent<T>)
    void write(const T&) {
        out += debug_type_name<T>();
    }

protected:
    Derived& self() { return static_cast<Derived&>(*this); }

    //! Runs `f` one level deeper, or writes "..." past kMaxDepth.
    template <typename F>
    void nested(F&& f) {
        if (m_depth >= kMaxDepth) {
            out += "...";
            return;
        }
        ++m_depth;
        f();
        --m_depth;
    }
    template <typename V>
    void visit_variant(const V& v) {
        std::visit([&](const auto& x) { self().write(x); }, v);
    }
    template <typename S>
    void seq(const S& s) {
        out += "[";
        bool first = true;
        for (const auto& x : s) {
            if (!first) out += ", ";
            first = false;
            self().write(x);
        }
        out += "]";
    }
    template <typename R>
    void record(const R& r) {
        out += debug_type_name<R>();
        if constexpr (std::tuple_size_v<decltype(r.fields())> > 0) {
            if constexpr (DebugUnnamed<R>) {
                out += "(";
                size_t i = 0;
                std::apply([&](const auto&... f) { ((out += (i++ > 0 ? ", " : ""), self().write(f)), ...); },
                           r.fields());
                out += ")";
            } else {
                static const std::vector<std::string> names = split_field_names(debug_field_names_of<R>());
                out += " { ";
                size_t i = 0;
                std::apply(
                    [&](const auto&... f) {
                        ((out += (i > 0 ? ", " : ""), out += names[i++], out += ": ", self().write(f)), ...);
                    },
                    r.fields());
                out += " }";
            }
        }
    }

private:
    size_t m_depth = 0;
};

//! The notation with no overloads of its own.
class PlainDebugWriter : public DebugWriterBase<PlainDebugWriter> {};

//! The record notation of `v`.
template <typename T>
std::string plain_debug_text(const T& v) {
    PlainDebugWriter w;
    w.write(v);
    return std::move(w.out);
}

}  // namespace tovelin::ast
