// common/hint_kind.cpp - the names of the hint kinds.
#include "common/hint_kind.h"

namespace tovelin::engine {

std::string_view hint_kind_name(HintKind kind) {
    switch (kind) {
        case HintKind::OneHot:
            return "one-hot";
        case HintKind::Sos1:
            return "SOS1";
    }
    return "SOS1";
}

}  // namespace tovelin::engine
