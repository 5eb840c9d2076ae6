/*
 * Passes the process arguments to guestProgramMain and returns the guest's exit code as the
 * process status.
 */
#include "tools/guest_runner.h"

int main(int argc, char** argv) { return velquor_guest::guestProgramMain(argc, argv); }
