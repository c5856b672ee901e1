// compiler/compile/row_template.h - a constraint family's body compiled once and run per domain element.
//
// The body of a family lambda (a comparison of sums of data and subscripted
// decision variables, say) is flattened once into a short instruction list
// over value registers: constants (literals, outer bound variables, free
// variables read once into the lambda's cache), the element's own bound
// variables, subscripts of free variables, numeric operators and the
// comparison. Running the template on an element applies, in the
// evaluator's order, the same value operations the evaluator applies, so the
// result is the one a call of the lambda gives; what the evaluator's task
// machinery costs per node (tasks, environment frames, occurrence lookups)
// is not paid. A body with any other kind of node has no template, and an
// element for which a step fails is handed back to the caller, which calls
// the lambda and so reports the failure with its frames.
#pragma once

#include <memory>
#include <optional>

#include "compiler/values/eval_value.h"

namespace tovelin::compiler {

class RowTemplate {
public:
    ~RowTemplate();
    RowTemplate(RowTemplate&&) noexcept;
    RowTemplate& operator=(RowTemplate&&) noexcept;

    //! The template of the lambda's body; nothing when the lambda is not one
    //! made by the evaluator, its body has a node the templates do not take,
    //! or a free variable it reads has no value.
    static std::optional<RowTemplate> compile(const LamPayload& lambda);

    //! The body's value for `element`; nothing when a step fails or the value
    //! is not a comparison (the caller then calls the lambda).
    std::optional<EvalValue> run(const EvalValue& element);

    //! How many instructions the template runs per element.
    size_t size() const;

private:
    struct Impl;
    explicit RowTemplate(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

//! Whether families are compiled through templates (on by default); the
//! switch lets tests and benchmarks compare with the evaluator's own road.
bool row_templates_enabled();
void set_row_templates_enabled(bool on);

}  // namespace tovelin::compiler
