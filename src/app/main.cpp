// Program entry: creates the process-wide state and the real adapters,
// shows MainWindow and runs the message loop.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QMainWindow w;
  w.setWindowTitle(QStringLiteral("澜舟影视盒-v4.2增强版"));
  w.resize(1021, 680);
  w.show();
  return app.exec();
}
