// The program's whole start-up and run, as a library function so that a
// guest program can link the same main with its own translated modules.
#pragma once

namespace app {

// Returns only on a start-up failure (1); every other path ends the process.
int velquorMain(int argc, char** argv);

// std::terminate handler: one line naming the exception, then abort().
[[noreturn]] void terminateHandler();

}  // namespace app
