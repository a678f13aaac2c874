#include "tests/support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace test_process {

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/spcconv-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

result run(const std::string& program, const std::vector<std::string>& args, const options& how) {
  const std::string dir = make_temp_dir();
  const std::string in_path = dir + "/stdin";
  const std::string out_path = dir + "/stdout";
  const std::string err_path = dir + "/stderr";
  write_file(in_path, how.stdin_bytes);

  int pipe_ends[2] = {-1, -1};
  if (how.stdout_target == output_target::broken_pipe && pipe(pipe_ends) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> words;
  words.push_back(how.argv0.empty() ? program : how.argv0);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = open(in_path.c_str(), O_RDONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(err, 2);
    switch (how.stdout_target) {
      case output_target::capture:
        dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        break;
      case output_target::dev_full:
        dup2(open("/dev/full", O_WRONLY), 1);
        break;
      case output_target::closed:
        close(1);
        break;
      case output_target::broken_pipe:
        close(pipe_ends[0]);
        dup2(pipe_ends[1], 1);
        break;
    }
    // The default action for SIGPIPE, whatever the test runner set.
    signal(SIGPIPE, SIG_DFL);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pipe_ends[0] >= 0) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  }
  int wait_status = 0;
  if (waitpid(child, &wait_status, 0) != child) throw std::runtime_error("waitpid failed");

  result outcome;
  if (WIFSIGNALED(wait_status)) {
    outcome.signalled = true;
    outcome.status = 128 + WTERMSIG(wait_status);
  } else {
    outcome.status = WEXITSTATUS(wait_status);
  }
  outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  for (const auto& path : {in_path, out_path, err_path}) unlink(path.c_str());
  rmdir(dir.c_str());
  return outcome;
}

}  // namespace test_process
