#pragma once

#include "ui/ChmFile.h"

#include <QList>
#include <QTextBrowser>
#include <QWidget>

class QAction;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace zvp {

// One line of a help file's table of contents: the title shown, the page it opens (a path
// inside the help file, possibly with "#anchor"; empty for a heading without a page) and the
// lines below it.
struct HelpContentsEntry
{
    QString name;
    QString local;
    QList<HelpContentsEntry> children;
};

// Reads a table of contents in the sitemap form that help compilers take (.hhc: nested <UL>
// lists whose <LI> carry an <OBJECT type="text/sitemap"> with "Name" and "Local" parameters).
// Tolerant of what hand-written files contain: any letter case, missing </LI>, entities.
QList<HelpContentsEntry> parseHelpContents(const QByteArray &hhc);

// The page view: shows pages and pictures of the open help file and nothing from anywhere else.
class HelpBrowser : public QTextBrowser
{
    Q_OBJECT
public:
    HelpBrowser(const ChmFile &file, QWidget *parent = nullptr);

    // The address under which a page of the help file is shown ("chm:/h00100.htm").
    static QUrl pageUrl(const QString &path);
    static constexpr const char *scheme = "chm";

    QVariant loadResource(int type, const QUrl &name) override;

private:
    void followLink(const QUrl &url);
    const ChmFile &m_file;
};

// The help window: the table of contents of the help file on the left, the page on the right.
// It stands in for the system's help viewer and takes the same two requests: show the table of
// contents of a help file, and show a topic given as "<help file>::/<page>".
class HelpWindow : public QWidget
{
    Q_OBJECT
public:
    explicit HelpWindow(QWidget *parent = nullptr);

    // Both return false, and change nothing on screen, when the help file cannot be read.
    bool displayContents(const QString &helpFile);
    bool displayTopic(const QString &topic);

    // "<file>::/<page>" -> file and "/<page>"; false when the text is no topic.
    static bool splitTopic(const QString &topic, QString *helpFile, QString *page);

    QTextBrowser *browser() const { return m_browser; }
    QTreeWidget *contentsTree() const { return m_contents; }
    // Path inside the help file of the page on show ("/h00100.htm"); empty before the first.
    QString currentPage() const;
    QString helpFile() const { return m_file.fileName(); }

private:
    bool openFile(const QString &helpFile);
    void fillContents();
    void addContents(QTreeWidgetItem *parent, const QList<HelpContentsEntry> &entries);
    void showPage(const QString &page);
    void pageChanged(const QUrl &url);
    void present();

    ChmFile m_file;
    QSplitter *m_splitter = nullptr;
    QTreeWidget *m_contents = nullptr;
    HelpBrowser *m_browser = nullptr;
    QAction *m_back = nullptr;
    QAction *m_forward = nullptr;
    QAction *m_showContents = nullptr;
    bool m_placed = false;
};

} // namespace zvp
