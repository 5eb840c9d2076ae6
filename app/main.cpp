// Program entry of the title build; guest programs link the same main.
#include "app/app_main.h"

int main(int argc, char** argv) { return app::velquorMain(argc, argv); }
