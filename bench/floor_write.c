/* The floor of kelm's work, first half: writes the 26-byte setup line to
 * FILE, starts COPIER with FILE and PRINTER as its arguments (posix_spawn)
 * and ends with its status. Built statically by bench/run.sh. The old file
 * is cut to nothing as it is opened (O_TRUNC), as kelm cuts it before it
 * writes the line.
 *
 *   floor-write FILE COPIER PRINTER
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static const char kSetup[] = "\033&l2a1O\033(s0p16.67h8.5v0T\r\n";

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, kSetup, sizeof kSetup - 1) != (ssize_t)(sizeof kSetup - 1) ||
      close(fd) != 0) {
    return 1;
  }
  char *child_argv[] = {argv[2], argv[1], argv[3], 0};
  pid_t child;
  if (posix_spawn(&child, argv[2], 0, 0, child_argv, environ) != 0) return 1;
  int status = 0;
  if (waitpid(child, &status, 0) < 0 || !WIFEXITED(status)) return 1;
  return WEXITSTATUS(status);
}
