/* The floor of kelm's work, second half: appends the bytes of FILE to
 * PRINTER, as the interpreter's copy to LPT1: does. Built statically by
 * bench/run.sh.
 *
 *   floor-copy FILE PRINTER
 */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const int in = open(argv[1], O_RDONLY);
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (in < 0 || out < 0) return 1;
  char buffer[512];
  ssize_t got;
  while ((got = read(in, buffer, sizeof buffer)) > 0) {
    if (write(out, buffer, (size_t)got) != got) return 1;
  }
  return got == 0 && close(out) == 0 ? 0 : 1;
}
