// Program entry. Grows into the full start-up sequence as the runtime lands.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("Usage: velquor-quendaro-halvren [options] [elf_path]\n");
      return 0;
    }
  }
  std::fprintf(stderr, "[main] runtime not built yet\n");
  return 1;
}
