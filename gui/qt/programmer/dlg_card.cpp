// The adapter selection dialog: template 129 laid out in dialog units of its font.
#include "dlg_card.h"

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

    QWidget::setTabOrder(m_buttonOk, m_listAdapters);

    connect(m_buttonOk, &QPushButton::clicked, this, &CDlgCard::OnChooseAdapter);
    connect(m_listAdapters, &QListWidget::itemDoubleClicked, this, &CDlgCard::OnChooseAdapter);
    // The list marks a line with the focus frame without selecting it when the keyboard brings
    // the focus in, and a Ctrl+click can unselect the marked line: either way OK and Enter would
    // then do nothing while a line is plainly marked.
    connect(m_listAdapters, &QListWidget::currentRowChanged, this, &CDlgCard::select_marked_line);
    connect(m_listAdapters, &QListWidget::itemSelectionChanged, this,
            &CDlgCard::select_marked_line);

    OnInitDialog();
}

void CDlgCard::OnInitDialog() {
    adapter_list_ptr adapters(enumerate_adapters());
    for (const adapter_entry* entry = adapters.get(); entry != nullptr; entry = entry->next) {
        m_listAdapters->addItem(QString::fromStdString(adapter_line_text(*entry)));
    }
    // The dialog opens with no line marked and none selected.
    m_listAdapters->setCurrentRow(-1);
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

void CDlgCard::select_marked_line() {
    QListWidgetItem* marked = m_listAdapters->currentItem();
    if (marked != nullptr && !marked->isSelected()) {
        marked->setSelected(true);
    }
}
