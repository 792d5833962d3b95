// Writes the insurance catalogue's replies as packet files into the folder given.

#include "MetadataCatalogue.h"

#include <filesystem>
#include <fstream>
#include <iostream>

// Returns 2 for a wrong argument count and 1 at the first file that fails, leaving the earlier
// ones in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_metadata_fixtures <folder>\n";
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);
  const metadata_test::Catalogue catalogue = metadata_test::MakeInsuranceCatalogue();
  for (const metadata_test::Reply& reply : metadata_test::CatalogueReplies(catalogue)) {
    // Binary mode keeps line-end bytes inside a packet from being translated.
    std::ofstream out(folder / reply.file, std::ios::binary);
    out << metadata_test::PacketOf(reply.tables);
    // A failed open ends here too, since writing to an unopened stream fails.
    if (!out) {
      std::cerr << "cannot write " << (folder / reply.file).string() << "\n";
      return 1;
    }
  }
  return 0;
}
