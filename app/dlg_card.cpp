// The adapter selection dialog: template 129 laid out in dialog units of its font.
#include "dlg_card.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>

#include "adapter_list.h"
#include "dialog_units.h"

CDlgCard::CDlgCard(QWidget* owner) : QDialog(owner) {
    // Caption, system menu with its close box, modal frame; no minimise, maximise or help box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Select Network Interface"));
    setFont(dialog_template_font());
    const dialog_base_units base = dialog_base_units_from_font(font());
    setFixedSize(dialog_units_to_size(253, 184, base));

    // Template order, which is also the tab order.
    m_buttonOk = new QPushButton(QStringLiteral("OK"), this);
    m_buttonOk->setObjectName(QStringLiteral("buttonOk"));
    m_buttonOk->setGeometry(dialog_units_to_rect(102, 163, 50, 14, base));
    m_buttonOk->setDefault(true);

    m_listAdapters = new QListWidget(this);
    m_listAdapters->setObjectName(QStringLiteral("listAdapters"));
    m_listAdapters->setGeometry(dialog_units_to_rect(7, 7, 239, 147, base));
    m_listAdapters->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listAdapters->setSortingEnabled(false);
    m_listAdapters->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_listAdapters->setFocusPolicy(Qt::StrongFocus);
    m_listAdapters->installEventFilter(this);

    QWidget::setTabOrder(m_buttonOk, m_listAdapters);

    connect(m_buttonOk, &QPushButton::clicked, this, &CDlgCard::OnChooseAdapter);
    connect(m_listAdapters, &QListWidget::itemDoubleClicked, this, &CDlgCard::OnChooseAdapter);

    OnInitDialog();
}

void CDlgCard::OnInitDialog() {
    adapter_list_ptr adapters(enumerate_adapters());
    for (const adapter_entry* entry = adapters.get(); entry != nullptr; entry = entry->next) {
        m_listAdapters->addItem(QString::fromStdString(adapter_line_text(*entry)));
    }
    m_listAdapters->clearSelection();
    // The first tab stop takes the focus when the dialog opens.
    m_buttonOk->setFocus(Qt::OtherFocusReason);
}

void CDlgCard::OnChooseAdapter() {
    if (m_listAdapters->count() > 0) {
        const QList<QListWidgetItem*> selected = m_listAdapters->selectedItems();
        if (selected.isEmpty()) {
            return;  // nothing chosen yet: the dialog stays open
        }
        m_nSelected = m_listAdapters->row(selected.first());
        m_bChosen = true;
    }
    accept();
}

bool CDlgCard::eventFilter(QObject* watched, QEvent* event) {
    // Tabbing into the list marks its first line without selecting it. The first arrow key then
    // selects that marked line instead of moving past it, so Down picks the first adapter rather
    // than the second.
    if (watched == m_listAdapters && event->type() == QEvent::KeyPress &&
        m_listAdapters->selectedItems().isEmpty() && m_listAdapters->currentItem() != nullptr) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            m_listAdapters->currentItem()->setSelected(true);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
