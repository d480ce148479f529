/*
 * morvo-schema: prints the driver's event schema, name tables, dynamic
 * tables and syscall routing as one JSON document on stdout, for decoders
 * that want the schema without linking the tables.
 */
#include <cstdio>
#include <cstring>

#include "schema_json.h"

int main(int argc, char **argv)
{
	if (argc > 1) {
		const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
		std::fprintf(help ? stdout : stderr,
			     "usage: %s\n"
			     "Prints the driver's event schema, name tables, dynamic tables, syscall routing\n"
			     "and capture-file constants as one JSON document on standard output, for\n"
			     "decoders that do not link the driver's tables (tools/morvo_decode.py).\n",
			     argv[0]);
		return help ? 0 : 2;
	}
	std::string doc = schema_json_document();
	if (std::fwrite(doc.data(), 1, doc.size(), stdout) != doc.size() || std::fflush(stdout) != 0) {
		std::perror("morvo-schema: write");
		return 1;
	}
	return 0;
}
