<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB" sourcelanguage="de_DE">
<context>
    <name>FWebDesk</name>
    <message>
        <source>Veskor</source>
        <translation>Veskor</translation>
    </message>
    <message>
        <source>Zurück</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>Vor</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>Startseite</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Drucken</source>
        <translation>Print</translation>
    </message>
    <message>
        <source>Tab schließen</source>
        <translation>Close tab</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Login</translation>
    </message>
    <message>
        <source>Logout</source>
        <translation>Logout</translation>
    </message>
    <message>
        <source>Einstellungen</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>PIN ändern</source>
        <translation>Change PIN</translation>
    </message>
    <message>
        <source>Info</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Meine Karte</source>
        <translation>My card</translation>
    </message>
    <message>
        <source>Lesezeichen</source>
        <translation>Bookmarks</translation>
    </message>
    <message>
        <source>Beenden</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>anzeigen</source>
        <translation>show</translation>
    </message>
    <message>
        <source>hinzufügen</source>
        <translation>add</translation>
    </message>
    <message>
        <source>verwalten</source>
        <translation>organise</translation>
    </message>
    <message>
        <source>Adresse: </source>
        <translation>Address: </translation>
    </message>
    <message>
        <source>Fehler</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei wurde nicht gefunden</source>
        <translation>The configuration file was not found</translation>
    </message>
    <message>
        <source>Die Konfigurationsdatei hat ein ungültiges Format</source>
        <translation>The configuration file has an invalid format</translation>
    </message>
    <message>
        <source>Überprüfen Sie unter dem Menüpunkt "Einstellungen" 
ob Sie den richtigen Kartenleser gewählt haben.
Starten Sie das Programm gegebenenfalls neu</source>
        <translation>Check under "Settings" 
whether you have chosen the right card reader.
Restart the program if necessary</translation>
    </message>
    <message>
        <source>Es wurde kein verfügbarer Chipkartenleser gefunden.
Schliessen Sie einen Leser an und installieren Sie gegebenenfalls die Treiber.</source>
        <translation>No card reader was found.
Connect a reader and install its drivers if necessary.</translation>
    </message>
    <message>
        <source>Der ausgewählte Leser wurde nicht gefunden.
Bitte ändern Sie die Einstellungen.</source>
        <translation>The chosen reader was not found.
Please change the settings.</translation>
    </message>
    <message>
        <source>Ausnahmefehler</source>
        <translation>Exception</translation>
    </message>
    <message>
        <source>Die Karte wird nicht unterstützt</source>
        <translation>The card is not supported</translation>
    </message>
    <message>
        <source>Die Karte wurde nicht erkannt
Bitte prüfen Sie, ob die Karte richtig im Leser steckt</source>
        <translation>The card was not recognised
Please check that the card sits in the reader correctly</translation>
    </message>
    <message>
        <source>Fehler beim Leser-/Kartenzugriff.</source>
        <translation>Error accessing the reader or card.</translation>
    </message>
    <message>
        <source> FehlerNr.:</source>
        <translation> Error no.:</translation>
    </message>
    <message>
        <source>Die Konfiguration wurde übernommen, konnte aber nicht gespeichert werden</source>
        <translation>The configuration was taken over but could not be saved</translation>
    </message>
</context>
</TS>
