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

#include "inspect_model.h"

namespace {

QColor colour_of(inspect_rgb rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The EEPROM map: one bar of the image's regions by word range, as every inspect window draws it.
class map_bar final : public QWidget {
  public:
    map_bar(std::vector<workbench_region> regions, uint32_t words, QWidget* parent)
        : QWidget(parent), regions_(std::move(regions)), words_(words) {
        setMinimumHeight(28);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        for (const inspect_bar_segment& s : inspect_bar_segments(regions_, words_, width())) {
            painter.fillRect(s.x0, 0, s.x1 - s.x0, height(), colour_of(s.colour));
            painter.drawRect(s.x0, 0, s.x1 - s.x0 - 1, height() - 1);
            painter.drawText(QRect(s.x0 + 2, 0, s.x1 - s.x0 - 4, height()), Qt::AlignVCenter,
                             QString::fromStdString(s.label));
        }
    }

  private:
    std::vector<workbench_region> regions_;
    size_t words_;
};

// The tree of the info text's lines, each with the words it describes.
QTreeWidget* tree_view(const workbench_inspection& inspection, QWidget* parent) {
    auto* tree = new QTreeWidget(parent);
    tree->setColumnCount(2);
    tree->setHeaderLabels({QObject::tr("Decoded"), QObject::tr("Words")});
    std::vector<QTreeWidgetItem*> items;
    for (const inspect_tree_node& node : inspect_tree(inspection)) {
        auto* item = node.parent < 0 ? new QTreeWidgetItem(tree)
                                     : new QTreeWidgetItem(items[static_cast<size_t>(node.parent)]);
        item->setText(0, QString::fromStdString(node.text));
        if (node.first_word)
            item->setText(
                1, node.last_word == *node.first_word
                       ? QStringLiteral("0x%1").arg(*node.first_word, 4, 16, QLatin1Char('0'))
                       : QStringLiteral("0x%1-0x%2")
                             .arg(*node.first_word, 4, 16, QLatin1Char('0'))
                             .arg(node.last_word, 4, 16, QLatin1Char('0')));
        items.push_back(item);
    }
    // Opened as the shared model says, once every child is in place.
    size_t k = 0;
    for (const inspect_tree_node& node : inspect_tree(inspection))
        items[k++]->setExpanded(node.expanded);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    return tree;
}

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
    for (uint32_t w = 0; w < i.image.word_count(); ++w) {
        if (w % 8 == 0)
            html += QStringLiteral("%1  ").arg(w, 4, 16, QLatin1Char('0'));
        while (region + 1 < i.regions.size() && i.regions[region].last_word < w)
            ++region;
        const QColor c = i.regions.empty()
                             ? QColor(Qt::white)
                             : colour_of(inspect_region_colour(i.regions[region].category));
        const QString style =
            differs(differing, w)
                ? QStringLiteral("background:#ff8080;color:#800000;font-weight:bold")
                : QStringLiteral("background:%1").arg(c.name());
        html += QStringLiteral("<span style='%1'>%2</span> ")
                    .arg(style)
                    .arg(*i.image.word(w), 4, 16, QLatin1Char('0'));
        if (w % 8 == 7)
            html += QStringLiteral("\n");
    }
    html += QStringLiteral("</pre>");
    hex->setHtml(html);
    return hex;
}

}  // namespace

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
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    dialog->resize(1100, 640);
    tree->setFocus();
    return dialog;
}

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
