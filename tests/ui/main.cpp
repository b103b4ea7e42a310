// The view tests need a QApplication; they always run offscreen, so no test
// opens a window on a real display.
#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Pellomar");
    return RUN_ALL_TESTS();
}
