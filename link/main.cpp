// cvn-orrin-link: keeps Orrin's WhatsApp session and relays messages over
// JSON lines on standard input and output.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 4 || std::strcmp(argv[1], "whatsapp") != 0 || std::strcmp(argv[2], "--session") != 0) {
    std::fputs("usage: cvn-orrin-link whatsapp --session <path-to-session.db>\n", stderr);
    return 2;
  }
  return 1;
}
