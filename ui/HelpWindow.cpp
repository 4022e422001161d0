/*
 * Shows a compiled help file as a contents tree beside a page view. The contents file is parsed
 * into nested entries, which become tree items that carry a page path. Tree clicks and the display
 * calls turn such a path into a URL with an internal scheme, and the browser loads it from the
 * window's ChmFile. Each page change comes back as a signal that updates the title and marks the
 * matching tree item. These URLs do not name the help file, so the right file must be open before
 * a page is shown.
 */
#include "ui/HelpWindow.h"

#include "platform/CodePage.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QStringDecoder>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

namespace zvp {

// ---------------------------------------------------------------------------------------------
// Table of contents

namespace {

// Replaces numeric references and a few named ones in a single pass. The result is not scanned
// again, so "&amp;lt;" becomes "&lt;" and not "<". What is not recognised stays as written.
QString decodeEntities(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const qsizetype semicolon = c == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i) : -1;
        // A semicolon more than 10 characters away belongs to ordinary text. The longest plain
        // reference, "&#x10FFFF;", has its semicolon at distance 9.
        if (semicolon < 0 || semicolon - i > 10) {
            out.append(c);
            continue;
        }
        const QString name = text.mid(i + 1, semicolon - i - 1);
        char32_t code = 0;
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const uint value = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            // Zero, the surrogates and values above the Unicode range are no characters. They
            // leave code at 0, which keeps the reference as text.
            if (ok && value > 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF))
                code = value;
        } else if (name == QLatin1String("amp")) {
            code = '&';
        } else if (name == QLatin1String("lt")) {
            code = '<';
        } else if (name == QLatin1String("gt")) {
            code = '>';
        } else if (name == QLatin1String("quot")) {
            code = '"';
        } else if (name == QLatin1String("apos")) {
            code = '\'';
        } else if (name == QLatin1String("nbsp")) {
            code = 0xA0;
        }
        if (code == 0) {
            // Only the ampersand is copied here; the next rounds copy the rest of the reference as
            // ordinary characters.
            out.append(c);
            continue;
        }
        out.append(QString::fromUcs4(&code, 1));
        i = semicolon;
    }
    return out;
}

// One tag as read by readTag(). The lookup is exact, so callers pass attribute names in lower
// case. Of repeated attributes the first counts, and a missing one looks the same as an empty one.
struct Tag
{
    QString name; // lower case
    bool closing = false;
    QList<QPair<QString, QString>> attributes; // names in lower case, values decoded

    QString attribute(const QString &attributeName) const
    {
        for (const auto &[n, v] : attributes)
            if (n == attributeName)
                return v;
        return {};
    }
};

// Reads the tag that starts at text[pos] == '<'; pos ends after its '>'.
Tag readTag(const QString &text, qsizetype &pos)
{
    Tag tag;
    const qsizetype size = text.size();
    ++pos;
    if (pos < size && text.at(pos) == QLatin1Char('/')) {
        tag.closing = true;
        ++pos;
    }
    // The exclamation mark is accepted so that "<!DOCTYPE ...>" gets the name "!doctype", which
    // the parser then ignores.
    while (pos < size && (text.at(pos).isLetterOrNumber() || text.at(pos) == QLatin1Char('!')))
        tag.name.append(text.at(pos++).toLower());
    // Each round moves pos forward, even on stray characters: a lone "=" gives an empty name, is
    // consumed as the start of a value, and the pair is dropped.
    while (pos < size && text.at(pos) != QLatin1Char('>')) {
        if (text.at(pos).isSpace() || text.at(pos) == QLatin1Char('/')) {
            ++pos;
            continue;
        }
        QString name;
        while (pos < size && !text.at(pos).isSpace() && text.at(pos) != QLatin1Char('=')
               && text.at(pos) != QLatin1Char('>'))
            name.append(text.at(pos++).toLower());
        while (pos < size && text.at(pos).isSpace())
            ++pos;
        QString value;
        if (pos < size && text.at(pos) == QLatin1Char('=')) {
            ++pos;
            while (pos < size && text.at(pos).isSpace())
                ++pos;
            if (pos < size && (text.at(pos) == QLatin1Char('"') || text.at(pos) == QLatin1Char('\''))) {
                const QChar quote = text.at(pos++);
                qsizetype end = text.indexOf(quote, pos);
                // A quote that is never closed takes the rest of the text as the value. The qMin
                // below then keeps pos from passing the end.
                if (end < 0)
                    end = size;
                value = text.mid(pos, end - pos);
                pos = qMin(end + 1, size);
            } else {
                // An unquoted value ends only at a space or ">", so the slashes of value=/a/b.htm
                // stay in it.
                while (pos < size && !text.at(pos).isSpace() && text.at(pos) != QLatin1Char('>'))
                    value.append(text.at(pos++));
            }
        }
        if (!name.isEmpty())
            tag.attributes.append({name, decodeEntities(value)});
    }
    if (pos < size)
        ++pos; // '>'
    return tag;
}

} // namespace

// Looks only at tags and ignores the text between them. An entry is stored when its object closes,
// and a list opened after it fills its children: a list with object A followed by an inner list
// with object B gives A with the child B.
QList<HelpContentsEntry> parseHelpContents(const QByteArray &hhc)
{
    // The file says its encoding in a <meta> tag; without one, help compilers wrote UTF-8 or,
    // on older systems, the 8-bit code page.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(hhc);
    // A decoder that meets invalid bytes is given up as well, so 8-bit text that is not what it
    // was taken for is decoded again with the code page.
    QString text = decoder.isValid() ? decoder.decode(hhc) : QString();
    if (!decoder.isValid() || decoder.hasError())
        text = CodePage::ansi().decode(hhc);

    QList<HelpContentsEntry> root;
    // The lists being filled, innermost last. Only the innermost one grows while deeper ones are
    // open, so the pointers into the outer lists stay valid.
    QList<QList<HelpContentsEntry> *> levels;
    bool inObject = false;
    HelpContentsEntry entry;

    qsizetype pos = 0;
    while ((pos = text.indexOf(QLatin1Char('<'), pos)) >= 0) {
        if (text.mid(pos, 4) == QLatin1String("<!--")) {
            const qsizetype end = text.indexOf(QLatin1String("-->"), pos + 4);
            // An unclosed comment ends the parsing, but the entries found so far are kept.
            if (end < 0)
                break;
            pos = end + 3;
            continue;
        }
        const Tag tag = readTag(text, pos);
        QList<HelpContentsEntry> *current = levels.isEmpty() ? &root : levels.last();
        if (tag.name == QLatin1String("ul")) {
            if (tag.closing) {
                // A surplus closing tag is ignored, so the stack is not popped when empty.
                if (!levels.isEmpty())
                    levels.removeLast();
            } else if (levels.isEmpty()) {
                levels.append(&root);
            } else {
                // A list right after an entry holds that entry's sub-topics.
                levels.append(current->isEmpty() ? current : &current->last().children);
            }
        } else if (tag.name == QLatin1String("object")) {
            if (!tag.closing && tag.attribute(QStringLiteral("type")).compare(QLatin1String("text/sitemap"), Qt::CaseInsensitive) == 0) {
                inObject = true;
                entry = HelpContentsEntry();
            } else if (tag.closing && inObject) {
                inObject = false;
                // One of the two is enough: an entry without a page serves as a heading, and one
                // without a name is shown by its path.
                if (!entry.name.isEmpty() || !entry.local.isEmpty())
                    current->append(entry);
            }
        } else if (tag.name == QLatin1String("param") && !tag.closing && inObject) {
            // The first non-empty name and the first non-empty page count. Later parameters of the
            // same object do not overwrite them.
            const QString name = tag.attribute(QStringLiteral("name")).toLower();
            const QString value = tag.attribute(QStringLiteral("value")).trimmed();
            if (name == QLatin1String("name") && entry.name.isEmpty())
                entry.name = value;
            else if (name == QLatin1String("local") && entry.local.isEmpty())
                entry.local = value;
        }
    }
    return root;
}

// ---------------------------------------------------------------------------------------------
// Page view

HelpBrowser::HelpBrowser(const ChmFile &file, QWidget *parent) : QTextBrowser(parent), m_file(file)
{
    // Links are followed here, so that nothing outside the help file is ever loaded into the
    // view; web and mail addresses go to the desktop's programs.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &HelpBrowser::followLink);
}

// The anchor is split off first, because setPath() would take "#" as part of the path: "a.htm#s2"
// becomes path "/a.htm" with fragment "s2". A path that leaves the root gives an empty URL path.
QUrl HelpBrowser::pageUrl(const QString &path)
{
    QUrl url;
    url.setScheme(QLatin1String(scheme));
    const qsizetype hash = path.indexOf(QLatin1Char('#'));
    url.setPath(ChmFile::normalizedPath(hash < 0 ? path : path.left(hash)));
    if (hash >= 0)
        url.setFragment(path.mid(hash + 1));
    return url;
}

void HelpBrowser::followLink(const QUrl &link)
{
    // A relative link starts from the current page: "b.htm" on "/dir/a.htm" leads to "/dir/b.htm".
    // Links with a scheme not listed below do nothing.
    const QUrl url = link.isRelative() ? source().resolved(link) : link;
    const QString linkScheme = url.scheme().toLower();
    if (linkScheme == QLatin1String(scheme))
        setSource(url);
    else if (linkScheme == QLatin1String("http") || linkScheme == QLatin1String("https")
             || linkScheme == QLatin1String("mailto"))
        QDesktopServices::openUrl(url);
}

QVariant HelpBrowser::loadResource(int type, const QUrl &name)
{
    const QUrl url = name.isRelative() ? source().resolved(name) : name;
    if (url.scheme() != QLatin1String(scheme))
        return {};
    // An object of zero length still counts as found. Only an object that read() does not deliver
    // goes on to the replacement below.
    if (const std::optional<QByteArray> data = m_file.read(url.path()))
        return *data;
    // Only a page gets the message as its replacement; a picture or style sheet must not receive
    // HTML as its data.
    if (type != QTextDocument::HtmlResource)
        return {};
    // The path may come from a link, so it is escaped before it goes into the markup.
    return QStringLiteral("<html><head><title>Nie znaleziono strony</title></head><body>"
                          "<h2>Nie znaleziono strony pomocy</h2>"
                          "<p>Plik pomocy nie zawiera strony %1. Proszę wybrać temat ze spisu "
                          "treści po lewej stronie.</p></body></html>")
        .arg(url.path().mid(1).toHtmlEscaped());
}

// ---------------------------------------------------------------------------------------------
// Window

HelpWindow::HelpWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Pomoc"));
    // An open help window must not keep the program running once the main window is closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto *toolBar = new QToolBar(this);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_back = toolBar->addAction(QStringLiteral("Wstecz"));
    m_forward = toolBar->addAction(QStringLiteral("Dalej"));
    QAction *home = toolBar->addAction(QStringLiteral("Strona główna"));
    m_showContents = toolBar->addAction(QStringLiteral("Spis treści"));
    m_showContents->setCheckable(true);
    m_showContents->setChecked(true);
    // The buttons start disabled and follow the browser's availability signals from then on.
    m_back->setEnabled(false);
    m_forward->setEnabled(false);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_contents = new QTreeWidget(m_splitter);
    m_contents->setHeaderHidden(true);
    m_contents->setRootIsDecorated(true);
    // ChmFile cannot be copied, so the browser works on the window's own object and reads from
    // whichever file is open there.
    m_browser = new HelpBrowser(m_file, m_splitter);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // The widths add up to the 900 pixels that present() gives the window. When it grows, the
    // stretch factors give the extra width to the page.
    m_splitter->setSizes({270, 630});

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolBar);
    layout->addWidget(m_splitter, 1);

    connect(m_back, &QAction::triggered, m_browser, &QTextBrowser::backward);
    connect(m_forward, &QAction::triggered, m_browser, &QTextBrowser::forward);
    connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QAction::setEnabled);
    connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QAction::setEnabled);
    connect(home, &QAction::triggered, this, [this] {
        if (!m_file.defaultTopic().isEmpty())
            showPage(m_file.defaultTopic());
    });
    connect(m_showContents, &QAction::toggled, m_contents, &QWidget::setVisible);
    connect(m_browser, &QTextBrowser::sourceChanged, this, &HelpWindow::pageChanged);
    // Desktops that open on a single click report it both as a click and as an activation.
    auto openItem = [this](QTreeWidgetItem *item) {
        const QString page = item ? item->data(0, Qt::UserRole).toString() : QString();
        // The second report of one click finds the page already shown and stops here; showPage()
        // would load it again. Items without a page do nothing.
        if (!page.isEmpty() && HelpBrowser::pageUrl(page) != m_browser->source())
            showPage(page);
    };
    connect(m_contents, &QTreeWidget::itemClicked, this, openItem);
    connect(m_contents, &QTreeWidget::itemActivated, this, openItem);
    auto *close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

// Splits at the last "::", so "help.chm::/a.htm" gives "help.chm" and "/a.htm". Both output
// pointers may be null, and on failure neither target is written.
bool HelpWindow::splitTopic(const QString &topic, QString *helpFile, QString *page)
{
    const qsizetype separator = topic.lastIndexOf(QLatin1String("::"));
    // Position 0 is refused too, as the file name would be empty.
    if (separator <= 0)
        return false;
    const QString file = topic.left(separator);
    const QString inside = topic.mid(separator + 2);
    if (inside.isEmpty() || ChmFile::normalizedPath(inside).isEmpty())
        return false;
    if (helpFile)
        *helpFile = file;
    if (page)
        *page = inside.startsWith(QLatin1Char('/')) ? inside : QLatin1Char('/') + inside;
    return true;
}

QString HelpWindow::currentPage() const
{
    return m_browser->source().isEmpty() ? QString() : m_browser->source().path();
}

bool HelpWindow::openFile(const QString &helpFile)
{
    // The file name is compared as text. When it is the same, the page, history and tree stay as
    // they are.
    if (m_file.isOpen() && m_file.fileName() == helpFile)
        return true;
    {
        // Try first, so that a file that cannot be read leaves the window as it was.
        ChmFile probe;
        if (!probe.open(helpFile))
            return false;
    }
    if (!m_file.open(helpFile))
        return false;
    // Old history entries would be looked up in the new file, as their URLs do not say which file
    // they came from.
    m_browser->clearHistory();
    m_browser->setSource(QUrl());
    m_browser->clear();
    fillContents();
    return true;
}

void HelpWindow::fillContents()
{
    m_contents->clear();
    // Without a contents file the name is empty, read() returns nothing and the tree stays empty.
    if (const std::optional<QByteArray> hhc = m_file.read(m_file.contentsFile()))
        addContents(nullptr, parseHelpContents(*hhc));
    m_contents->expandAll();
}

void HelpWindow::addContents(QTreeWidgetItem *parent, const QList<HelpContentsEntry> &entries)
{
    for (const HelpContentsEntry &entry : entries) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_contents);
        item->setText(0, entry.name.isEmpty() ? entry.local : entry.name);
        QString local = entry.local;
        // For "other.chm::/a.htm" only "/a.htm" is kept, so the page is looked up in the file that
        // is open.
        const qsizetype inside = local.lastIndexOf(QLatin1String("::"));
        if (inside >= 0)
            local = local.mid(inside + 2); // a link into "<file>::/<page>"
        if (!local.isEmpty())
            item->setData(0, Qt::UserRole, local.startsWith(QLatin1Char('/')) ? local : QLatin1Char('/') + local);
        addContents(item, entry.children);
    }
}

void HelpWindow::showPage(const QString &page)
{
    const QUrl url = HelpBrowser::pageUrl(page);
    // Asking for the current page again reloads it. Otherwise the type is given explicitly, so it
    // is not guessed from the name's ending.
    if (m_browser->source() == url)
        m_browser->reload();
    else
        m_browser->setSource(url, QTextDocument::HtmlResource);
}

void HelpWindow::pageChanged(const QUrl &url)
{
    const QString pageTitle = m_browser->documentTitle();
    const QString fileTitle = m_file.title().isEmpty() ? QStringLiteral("Pomoc") : m_file.title();
    setWindowTitle(pageTitle.isEmpty() ? fileTitle : fileTitle + QStringLiteral(" - ") + pageTitle);

    // Mark the page in the table of contents.
    const QString page = url.path();
    QTreeWidgetItem *match = nullptr;
    for (QTreeWidgetItemIterator it(m_contents); *it && !match; ++it) {
        const QString local = (*it)->data(0, Qt::UserRole).toString();
        // The URL path has no anchor, so an entry "/a.htm#s2" matches page "/a.htm". The first
        // match in tree order wins. An empty entry must be excluded, as its path would become "/".
        const QString path = HelpBrowser::pageUrl(local).path();
        if (!local.isEmpty() && path.compare(page, Qt::CaseInsensitive) == 0)
            match = *it;
    }
    const QSignalBlocker blocker(m_contents);
    // A page without an entry passes null here, so the previous page does not stay marked.
    m_contents->setCurrentItem(match);
    if (!match)
        m_contents->clearSelection();
}

void HelpWindow::present()
{
    // Size and place are set on the first call only; later calls keep what the user chose. The
    // resize comes before the move because centring uses the new size: in a 1920 x 1040 area at
    // the origin the window goes to (510, 200).
    if (!m_placed) {
        m_placed = true;
        const QScreen *screen = QGuiApplication::primaryScreen();
        if (const QWidget *active = QApplication::activeWindow())
            screen = active->screen();
        resize(900, 640);
        if (screen)
            move(screen->availableGeometry().center() - rect().center());
    }
    // A modal window (an error box, a dialog) blocks every other window but its own. The help
    // asked for from inside it must stay usable, so it is shown as that window's companion.
    QWidget *modal = QApplication::activeModalWidget();
    // Before this call windowHandle() may be null, and the transient parent has to be set before
    // the window is shown.
    winId(); // the window handle exists from here on
    if (modal && modal != this && modal->window()->windowHandle())
        windowHandle()->setTransientParent(modal->window()->windowHandle());
    else
        windowHandle()->setTransientParent(nullptr);
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

bool HelpWindow::displayContents(const QString &helpFile)
{
    if (!openFile(helpFile))
        return false;
    // Brings the tree back if the user has hidden it, through the action's toggled signal.
    m_showContents->setChecked(true);
    // A page already on view stays. Otherwise the default topic is taken, then the first tree
    // item; if neither names a page, the view stays empty.
    if (currentPage().isEmpty()) {
        QString first = m_file.defaultTopic();
        if (first.isEmpty() && m_contents->topLevelItemCount() > 0)
            first = m_contents->topLevelItem(0)->data(0, Qt::UserRole).toString();
        if (!first.isEmpty())
            showPage(first);
    }
    present();
    m_contents->setFocus();
    return true;
}

// False means the topic could not be split or the file not opened, and the window is not brought
// up. A page missing from the file still returns true, with the "not found" text in the view.
bool HelpWindow::displayTopic(const QString &topic)
{
    QString file;
    QString page;
    if (!splitTopic(topic, &file, &page) || !openFile(file))
        return false;
    showPage(page);
    present();
    m_browser->setFocus();
    return true;
}

} // namespace zvp
