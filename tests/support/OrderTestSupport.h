#pragma once

// What the window-free tests of a whole order share: the customer who answers the sender's
// questions, and the deployment file of a test program.

#include "order/OrderSender.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

// The customer: answers every file-exists question with `answer`, reads every error at once,
// and keeps what was asked ("name|server size|local size") and shown.
class AnsweringQuestions : public TOrderQuestions
{
public:
    AnsweringQuestions(TOrderSender &sender, TExistsChoice answer) : m_sender(sender), m_answer(answer) {}
    void AskFileExists(const QString &name, qint64 serverSize, qint64 localSize) override
    {
        asked << QStringLiteral("%1|%2|%3").arg(name).arg(serverSize).arg(localSize);
        m_sender.AnswerFileExists(m_answer);
    }
    void ShowError(const QString &text) override
    {
        errors << text;
        m_sender.ErrorShown();
    }
    QStringList asked;
    QStringList errors;

private:
    TOrderSender &m_sender;
    TExistsChoice m_answer;
};

// Writes zvp.ini into `dir` with the section [Deployment] and `keys` ("Key=value\r\n" lines) and
// makes it the program's deployment file; false when it cannot be written.
bool useDeploymentFile(const QTemporaryDir &dir, const QByteArray &keys);
