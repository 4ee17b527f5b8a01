#pragma once

class QFileDialog;

namespace corvessa {

// A path reads left to right in every language: in a dialog laid out right to
// left, the fields of our file dialogs that show or take a path (the "Look in"
// list, the name field and their pop-ups) are laid out and drawn left to
// right, so "/home/ana" is not shown as "home/ana/". Main thread.
class PathFields {
public:
    PathFields() = delete;

    static void keepLeftToRight(QFileDialog* dialog);
};

} // namespace corvessa
