// lptscope: decodes a pulse train that lptservo recorded through
// LPTSERVO_PORT=virtual:FILE. The work is in cli.cpp.
#include <string>
#include <unistd.h>
#include <vector>

#include "lptscope/cli.h"

int main(int argc, char** argv) {
  using namespace lptservo::scope;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  TextSink out(STDOUT_FILENO, "standard output");
  TextSink err(STDERR_FILENO, "standard error");
  const int status = runScope(args, out, err);
  out.flush();
  err.flush();
  return status;
}
