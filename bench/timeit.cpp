// timeit RUNS INPUT COMMAND [ARG...]
// Runs COMMAND RUNS times, standard input from INPUT ("-": /dev/null) and
// standard output to /dev/null, and prints the best wall time in seconds
// and the largest peak resident set in KiB. Timing the child from fork to
// reaping, with no shell or clock process around it, keeps the figures of
// short runs honest.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs("usage: timeit RUNS INPUT COMMAND [ARG...]\n", stderr);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const char* input = std::strcmp(argv[2], "-") == 0 ? "/dev/null" : argv[2];
  double best = 1e300;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open(input, O_RDONLY);
      const int out = open("/dev/null", O_WRONLY);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
      execvp(argv[3], argv + 3);
      _exit(127);
    }
    int status = 0;
    rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) {
      std::perror("timeit");
      return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
      std::fprintf(stderr, "timeit: %s did not run to its end\n", argv[3]);
      return 1;
    }
    const double t = static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    if (t < best) best = t;
    if (ru.ru_maxrss > peak) peak = ru.ru_maxrss;
  }
  std::printf("%.6f %ld\n", best, peak);
  return 0;
}
