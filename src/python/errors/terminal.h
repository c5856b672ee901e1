// python/errors/terminal.h - what the user's output device can show, asked afresh for each message.
#pragma once

#include "python/reporting/error_layout.h"

namespace tovelin::python {

//! True inside a Jupyter kernel (the IPython shell is a ZMQInteractiveShell).
bool is_jupyter_notebook();

//! True when TERM_PROGRAM names a terminal with hyperlinks, outside Jupyter.
bool terminal_supports_hyperlinks();

//! Hyperlinks as above; colour inside Jupyter or whenever TERM is set (even empty).
TerminalStyle current_terminal_style();

}  // namespace tovelin::python
