// The inspection's Qt views, drawn from the presenter's inspection and comparison alone.
#include "inspection_view.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Header and trailer regions get fixed colours; any other category gets a hue stepped 47 degrees
// per category and wrapped at 360, so category 3 gets hue 141 and category 8 gets 376 % 360 = 16,
// with the same saturation and value for all.
QColor region_colour(int category) {
    if (category == -1)  // the header
        return QColor(0xB0, 0xC4, 0xDE);
    if (category == -2)  // after the category list
        return QColor(0xDD, 0xDD, 0xDD);
    return QColor::fromHsv((category * 47) % 360, 90, 240);
}

// The EEPROM map: one bar of the image's regions by word range.
class map_bar final : public QWidget {
  public:
    // A zero word count is stored as 1, so the divisions in paintEvent never divide by zero.
    map_bar(std::vector<workbench_region> regions, uint32_t words, QWidget* parent)
        : QWidget(parent), regions_(std::move(regions)), words_(words ? words : 1) {
        setMinimumHeight(28);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (const workbench_region& r : regions_) {
            // Each region's edges are scaled from word positions to pixels. With a width of 400
            // and 64 words, words 0..15 give x0 = 0 and x1 = 400 * 16 / 64 = 100. Using last_word
            // + 1 makes a region end where the next one starts.
            const int x0 = static_cast<int>(width() * static_cast<double>(r.first_word) / words_);
            const int x1 =
                static_cast<int>(width() * static_cast<double>(r.last_word + 1) / words_);
            painter.fillRect(x0, 0, x1 - x0, height(), region_colour(r.category));
            // The outline is one pixel smaller than the fill, so its right and bottom edges stay
            // inside the region.
            painter.drawRect(x0, 0, x1 - x0 - 1, height() - 1);
            // The label is inset 2 pixels on each side, so text does not run over the region's
            // outline.
            painter.drawText(QRect(x0 + 2, 0, x1 - x0 - 4, height()), Qt::AlignVCenter,
                             QString::fromStdString(r.label));
        }
    }

  private:
    std::vector<workbench_region> regions_;
    uint32_t words_;
};

// Recurses to any depth. The Words column is filled only for nodes with first_word >= 0, as four
// zero-padded hex digits at each end, such as 0x0010-0x001f.
void add_tree_nodes(QTreeWidgetItem* parent, const std::vector<workbench_tree_node>& nodes) {
    for (const workbench_tree_node& node : nodes) {
        auto* item = new QTreeWidgetItem(parent);
        item->setText(0, QString::fromStdString(node.label));
        item->setText(1, QString::fromStdString(node.value));
        if (node.first_word >= 0)
            item->setText(2, QStringLiteral("0x%1-0x%2")
                                 .arg(node.first_word, 4, 16, QLatin1Char('0'))
                                 .arg(node.last_word, 4, 16, QLatin1Char('0')));
        add_tree_nodes(item, node.children);
    }
}

QTreeWidget* tree_view(const workbench_inspection& inspection, QWidget* parent) {
    auto* tree = new QTreeWidget(parent);
    tree->setColumnCount(3);
    tree->setHeaderLabels({QObject::tr("Field"), QObject::tr("Value"), QObject::tr("Words")});
    // Top-level nodes get a label and a value but never a Words column; only their descendants,
    // added by add_tree_nodes, can have one.
    for (const workbench_tree_node& node : inspection.tree) {
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, QString::fromStdString(node.label));
        item->setText(1, QString::fromStdString(node.value));
        add_tree_nodes(item, node.children);
        // The header's fields and the category list open; the rest on demand.
        item->setExpanded(node.label == "categories");
    }
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return tree;
}

// Ranges are inclusive at both ends; a linear scan, and an empty list marks no word.
bool differs(const std::vector<sii_word_range>& differing, uint32_t word) {
    for (const sii_word_range& r : differing)
        if (word >= r.first && word <= r.last)
            return true;
    return false;
}

// Each word's bytes on the colour of the region they belong to; a differing word in red.
QTextBrowser* hex_view(const workbench_inspection& i, const std::vector<sii_word_range>& differing,
                       QWidget* parent) {
    auto* hex = new QTextBrowser(parent);
    QString html = QStringLiteral("<pre style='font-family:monospace'>");
    size_t region = 0;
    // Starts a new row every 8 words, each row prefixed with its first word's index in four hex
    // digits, such as 0008.
    for (uint32_t w = 0; w < i.image.word_count(); ++w) {
        if (w % 8 == 0)
            html += QStringLiteral("%1  ").arg(w, 4, 16, QLatin1Char('0'));
        // The region index only moves forward, so regions are expected in word order. A word
        // before the first region takes that region's colour, and words past the last region keep
        // the last region's colour.
        while (region + 1 < i.regions.size() && i.regions[region].last_word < w)
            ++region;
        const QColor c =
            i.regions.empty() ? QColor(Qt::white) : region_colour(i.regions[region].category);
        // A differing word's red style replaces its region colour entirely, rather than being
        // layered on top of it.
        const QString style =
            differs(differing, w)
                ? QStringLiteral("background:#ff8080;color:#800000;font-weight:bold")
                : QStringLiteral("background:%1").arg(c.name());
        html += QStringLiteral("<span style='%1'>%2</span> ")
                    .arg(style)
                    .arg(*i.image.word(w), 4, 16, QLatin1Char('0'));
        // Ends the row after the eighth word of each group of eight; a final partial row gets no
        // line break before the closing tag.
        if (w % 8 == 7)
            html += QStringLiteral("\n");
    }
    html += QStringLiteral("</pre>");
    hex->setHtml(html);
    return hex;
}

}  // namespace

// The pane stacks the source label, the map bar, and a vertical splitter with the tree above the
// hex view; only the splitter stretches.
QWidget* inspection_pane(const workbench_inspection& inspection,
                         const std::vector<sii_word_range>& differing, QWidget* parent) {
    auto* pane = new QWidget(parent);
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* source = new QLabel(QString::fromStdString(inspection.source), pane);
    source->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(source);
    layout->addWidget(new map_bar(inspection.regions,
                                  static_cast<uint32_t>(inspection.image.word_count()), pane));
    auto* split = new QSplitter(Qt::Vertical, pane);
    split->addWidget(tree_view(inspection, split));
    split->addWidget(hex_view(inspection, differing, split));
    layout->addWidget(split, 1);
    return pane;
}

// Deletes itself on close, so the caller must not keep the pointer. Its hex view is given no
// differing words, so no word is marked red.
QDialog* inspection_dialog(const workbench_inspection& inspection, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(
        QObject::tr("Inspect %1").arg(QString::fromStdString(inspection.source)));
    auto* layout = new QVBoxLayout(dialog);
    auto* split = new QSplitter(Qt::Horizontal, dialog);
    auto* tree = tree_view(inspection, split);
    split->addWidget(tree);
    auto* right = new QWidget(split);
    auto* right_layout = new QVBoxLayout(right);
    right_layout->setContentsMargins(0, 0, 0, 0);
    right_layout->addWidget(new map_bar(
        inspection.regions, static_cast<uint32_t>(inspection.image.word_count()), right));
    right_layout->addWidget(hex_view(inspection, {}, right), 1);
    split->addWidget(right);
    // Any extra width goes to the map and hex side; the tree keeps its share.
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    dialog->resize(1100, 640);
    tree->setFocus();
    return dialog;
}

// Both panes get the same differing ranges, so the same words are marked red on each side.
QDialog* comparison_dialog(const workbench_comparison& comparison, QWidget* parent) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QObject::tr("Compare %1 with %2")
                               .arg(QString::fromStdString(comparison.left.source),
                                    QString::fromStdString(comparison.right.source)));
    auto* layout = new QVBoxLayout(dialog);
    auto* summary =
        new QLabel(QString::fromStdString(workbench_comparison_text(comparison)), dialog);
    summary->setWordWrap(true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary);
    auto* split = new QSplitter(Qt::Horizontal, dialog);
    split->addWidget(inspection_pane(comparison.left, comparison.differing, split));
    split->addWidget(inspection_pane(comparison.right, comparison.differing, split));
    layout->addWidget(split, 1);
    dialog->resize(1200, 720);
    return dialog;
}
