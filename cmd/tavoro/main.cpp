#include <cstdio>

int main() {
  std::fputs("tavoro " TAVORO_VERSION "\n", stdout);
  return 0;
}
