// vesk-gallery: one window with every kind of control, for looking at the Qt backend.
//   vesk-gallery                      shows the window until it is closed
//   vesk-gallery --screenshot FILE    writes a picture of the window and exits
//   vesk-gallery --compare FILE       exits 0 when the window matches that picture
#include "Platform/Qt/Gallery.h"
#include "Platform/Qt/ImageCompare.h"
#include "Platform/Qt/QtBackend.h"
#include "Platform/Qt/GalleryRows.h"
#include "Platform/Db/DataSet.h"
#include "Platform/Vcl/Forms.h"

#include <QApplication>
#include <QImage>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qtui::TQtBackend backend;
  auto rows = qtui::MakeGalleryRows();
  TDataSource source(nullptr);
  source.SetDataSet(rows.get());
  auto departments = qtui::MakeGalleryDepartments();
  TDataSource departmentSource(nullptr);
  departmentSource.SetDataSet(departments.get());
  TForm* form = qtui::BuildGalleryForm(Application, &source, &departmentSource);
  if (argc == 3 && (std::strcmp(argv[1], "--screenshot") == 0 || std::strcmp(argv[1], "--compare") == 0)) {
    form->Show();
    form->Repaint();
    QImage picture = qtui::Grab(*form);
    if (std::strcmp(argv[1], "--screenshot") == 0) return picture.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    qtui::TImageComparison c = qtui::CompareImages(picture, QImage(QString::fromLocal8Bit(argv[2])));
    std::printf("%s: %ld of %ld pixels differ\n", c.SameSize ? "same size" : "size differs", c.Differing, c.Total);
    return c.Matches(0.002) ? 0 : 1;
  }
  Application->SetMainForm(form);
  Application->Run();
  return 0;
}
