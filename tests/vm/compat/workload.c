/*
 * The workload of t_compat32, built twice from this source: as a static
 * armhf (AArch32) program and as a static arm64 one. Each step is a system
 * call whose event the test checks, in the same order and with the same
 * values for both builds: files (open, write, read, pread, vectored I/O,
 * close), a UDP exchange on loopback, credentials, a fork and a failed exec
 * with arguments. Exits 0 when every call did what it should, else the
 * number of the step that did not.
 *
 * Usage: workload PATH PORT
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	if (argc != 3)
		return 100;
	const char *path = argv[1];
	const int port = atoi(argv[2]);
	char buf[32];

	/* 1-6: files. */
	const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0640);
	if (fd != 3)
		return 1;
	if (write(fd, "hello, compat", 13) != 13)
		return 2;
	if (pread(fd, buf, 5, 7) != 5 || memcmp(buf, "compa", 5) != 0)
		return 3;
	struct iovec out[2] = {{(void *)"vec", 3}, {(void *)"tors", 4}};
	if (writev(fd, out, 2) != 7)
		return 4;
	char a[4], b[16];
	struct iovec in[2] = {{a, sizeof(a)}, {b, sizeof(b)}};
	if (preadv(fd, in, 2, 13) != 7)
		return 5;
	if (close(fd) != 0)
		return 6;

	/* 7-10: a datagram to ourselves on loopback. */
	const int s = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in sin;
	memset(&sin, 0, sizeof(sin));
	sin.sin_family = AF_INET;
	sin.sin_port = htons(port);
	sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (s != 3)
		return 7;
	if (bind(s, (struct sockaddr *)&sin, sizeof(sin)) != 0)
		return 8;
	if (sendto(s, "ping", 4, 0, (struct sockaddr *)&sin, sizeof(sin)) != 4)
		return 9;
	struct sockaddr_in from;
	socklen_t fromlen = sizeof(from);
	if (recvfrom(s, buf, sizeof(buf), 0, (struct sockaddr *)&from, &fromlen) != 4)
		return 10;
	close(s);

	/* 11-12: credentials. */
	if (setresuid((uid_t)-1, (uid_t)-1, (uid_t)-1) != 0)
		return 11;
	uid_t r, e, sv;
	if (getresuid(&r, &e, &sv) != 0)
		return 12;

	/* 13-14: a child, and an exec that fails with its arguments. */
	const pid_t child = fork();
	if (child == 0)
		_exit(0);
	int st = 0;
	if (child < 0 || waitpid(child, &st, 0) != child || st != 0)
		return 13;
	char *const args[] = {(char *)"/nonexistent", (char *)"one", (char *)"two", NULL};
	char *const env[] = {(char *)"K=V", NULL};
	execve("/nonexistent", args, env);
	return 0;
}
