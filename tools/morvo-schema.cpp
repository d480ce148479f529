/*
 * morvo-schema: prints the driver's event schema, name tables, dynamic
 * tables and syscall routing as one JSON document on stdout, for decoders
 * that want the schema without linking the tables.
 */
#include <cstdio>

#include "schema_json.h"

int main()
{
	std::string doc = schema_json_document();
	if (std::fwrite(doc.data(), 1, doc.size(), stdout) != doc.size() || std::fflush(stdout) != 0) {
		std::perror("morvo-schema: write");
		return 1;
	}
	return 0;
}
