#pragma once

// Makes sure the calling program runs beside its own private pcscd (tools/pcsc-sandbox.sh):
// returns at once when it already does, otherwise runs the program again under the script,
// with the same arguments, and never returns. withPcscd false asks for the private namespaces
// without a daemon. Call it first thing in main, before any PC/SC call.
void enterPcscSandbox(int argc, char** argv, bool withPcscd = true);
