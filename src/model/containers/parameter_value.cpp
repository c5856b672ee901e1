// model/containers/parameter_value.cpp - compact JSON of parameter values.
#include "model/containers/parameter_value.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "common/float_text.h"

namespace tovelin::model {

std::string number_text(const Number& n) {
    if (n.is_integer()) return std::to_string(n.as_integer());
    return float_to_positional(n.as_float());
}

void append_json_string(std::string_view s, std::string& out) {
    out.push_back('"');
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

namespace {

void append_number(const Number& n, std::string& out) {
    if (n.is_integer()) {
        out += std::to_string(n.as_integer());
        return;
    }
    double v = n.as_float();
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    out += float_to_debug(v);
}

void append_nested(const NestedVec<ParameterValue>& node, std::string& out) {
    if (node.is_leaf()) {
        serialize_value_json(node.value(), out);
        return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& child : node.children()) {
        if (!first) out.push_back(',');
        first = false;
        append_nested(child, out);
    }
    out.push_back(']');
}

}  // namespace

void serialize_jagged_json(const JaggedArray<ParameterValue>& j, std::string& out) {
    out += "{\"data\":";
    append_nested(j.data, out);
    out += ",\"dim\":";
    out += std::to_string(j.dim);
    out.push_back('}');
}

void serialize_value_json(const ParameterValue& v, std::string& out) {
    struct Writer {
        std::string& out;
        void operator()(const Number& n) { append_number(n, out); }
        void operator()(const std::string& s) { append_json_string(s, out); }
        void operator()(bool b) { out += b ? "true" : "false"; }
        void operator()(const ParameterValue::List& list) {
            out.push_back('[');
            for (size_t i = 0; i < list.size(); ++i) {
                if (i) out.push_back(',');
                serialize_value_json(list[i], out);
            }
            out.push_back(']');
        }
        void operator()(const DelayedArray<ParameterValue>& t) {
            fmt::format_to(std::back_inserter(out), "{{\"v\":1,\"dim\":[{}],\"data\":[", fmt::join(t.shape(), ","));
            NdArray<ParameterValue> dense = t.to_array();
            bool first = true;
            for (const auto& e : dense.data()) {
                if (!first) out.push_back(',');
                first = false;
                serialize_value_json(e, out);
            }
            out += "]}";
        }
        void operator()(const DelayedJaggedArray<ParameterValue>& j) { serialize_jagged_json(j.to_jagged(), out); }
    };
    std::visit(Writer{out}, v.value);
}

}  // namespace tovelin::model
