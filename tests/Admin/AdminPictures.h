#pragma once
// The administration tests' fixtures folder and the pictures of windows compared with it.

#include "Platform/Qt/ImageCompare.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace admin_test {

inline std::filesystem::path AdminFixturePath(const std::string& name) {
  const char* root = std::getenv("VESK_TEST_FIXTURES");
  return std::filesystem::path(root != nullptr ? root : "tests/fixtures") / "Admin" / name;
}

// A window's picture against its reference; VESK_KEEP_PICTURES names a folder that keeps a copy.
inline void ExpectAdminPicture(const QImage& picture, const std::string& name) {
  if (const char* keep = std::getenv("VESK_KEEP_PICTURES"))
    picture.save(QString::fromUtf8(keep) + "/" + QString::fromStdString(name));
  const qtui::TImageComparison c =
      qtui::CompareWithReference(picture, QString::fromStdString(AdminFixturePath(name).string()));
  EXPECT_TRUE(c.Matches(0.002)) << name << ": " << c.Differing << " of " << c.Total << " pixels differ";
}

}  // namespace admin_test
